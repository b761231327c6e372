// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::OnaPart": the part of a
// track built from Ona modules. It is configured with its total length, and
// each of its modules with its start in the part; the part keeps its modules
// sorted by start as they register, gives each the gap before it and derives
// its two extensions, and refuses a module that overlaps a neighbour or does
// not fit. Checking its parent it switches the processing unit to the newer
// generation; at the unit's start-up it numbers its modules in start order.
//
// It belongs to a motion-control track object (ObjectIdOfMcTrack), under
// whose id the processing unit's registry also files it: its secondary key
// is the key of the secondary-key record that a velocity converter reads
// (the id, the object's IMcTrack and its runtime object interface).
//
// Threads: configuration context only; the record is read by the
// converter's cycle in OP, when nothing changes it.
#pragma once

#include <cstdint>

#include "track/Part.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_OnaPart = QbMakeGuid("{46246B03-1D83-42F3-841A-5A74A94B96C2}");

inline constexpr uint32_t kPidOnaPartLength = 0x3080206;   // f64, written in INIT only
inline constexpr uint32_t kPidOnaPartMcTrack = 0x3080509;  // u32, written in INIT only

class OnaPart final : public Part {
 public:
  OnaPart();
  ~OnaPart();
  void Destroy(uint32_t flags) override;

  // The length and the track object's id, then the part's own.
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;

  // The part's INIT->PREOP, then the track object's IMcTrack (its failure
  // undoes the part's step and is answered) and runtime object interface.
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePI() override;

  // ObjectIdOfMcTrack, the key of the part's secondary-key record.
  const uint32_t* GetSecondaryKey() override { return &track_.key; }
  // The configured length.
  double GetLength() override { return length_; }
  // Position index k for the k-th module in start order; the first failure
  // is answered.
  QbResult AssignModuleIndices() override;
  // The part's check; on success the unit's configuration block is
  // switched to the newer generation.
  QbResult CheckParent() override;
  // The module goes through AddElement; a module already listed stays once.
  QbResult AddModule(IModuleHandle* module) override;

  // Places the entry's module by its start; refuses (0x9811070B) one that
  // overlaps its neighbours or ends beyond the part. Nothing of the part
  // changes for a module that is refused.
  QbResult AddElement(const InterfaceEntry<IModuleHandle>& entry);
  // gap := second's start - (first's start + first's length); a negative
  // gap is traced and answered 0x9811070B.
  QbResult CheckOverlap(IMotorModule* first, IMotorModule* second, double& gap);

  double PartLength() const { return length_; }
  uint32_t ObjectIdOfMcTrack() const { return track_.key; }
  const SecondaryKeyRecord& TrackRecord() const { return track_; }

 private:
  void ReleaseTrack();

  double length_ = 0.0;
  SecondaryKeyRecord track_{};  // ObjectIdOfMcTrack and its two interfaces (one reference each)
  uint32_t trackIdCopy_ = 0;
};

}  // namespace QbIoKyr::Core::QbCom
