// The runtime class "QbIoKyr!QbIoKyr::Core::Part".
//
// Placeholder: the track model fills this class in. What stands already is
// its side of the processing core's part view: its ids, its place in the
// unit's part list, its record of parameter 0x3080260 and the state sources
// that the I/O processing units hand it at start-up.
#pragma once

#include <cstdint>

#include "core/TrackModelInterfaces.h"
#include "framework/object/ObjectBase.h"
#include "framework/util/SdkVector.h"

namespace QbIoKyr {
struct StateCounter8;
}  // namespace QbIoKyr

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_Part = QbMakeGuid("{4B52C4EC-39EA-4401-8F36-6D5F1E88E04E}");

class Part final : public ObjectBase, public PartInterface {
 public:
  Part();
  ~Part();
  void Destroy(uint32_t flags) override;

  // The view the module file installs for IMotorModule::GetPart's answers.
  static PartInterface* ViewOf(Part* part) { return part; }

  // --- PartInterface
  uint32_t GetPartId() override { return ObjectId(); }
  const uint32_t* GetSecondaryKey() override { return nullptr; }
  void SetGlobalNumber(uint32_t number) override { globalNumber_ = number; }
  uint32_t GetGlobalNumber() override { return globalNumber_; }
  void BindRecord(PartRecord* record) override { record_ = record; }
  // Written in the configuration context only.
  void AddStateSource(StateCounter8* record) override;

  const SdkVector<StateCounter8*>& StateSources() const { return stateSources_; }
  PartRecord* Record() const { return record_; }

 private:
  uint32_t globalNumber_ = 0;
  PartRecord* record_ = nullptr;
  SdkVector<StateCounter8*> stateSources_;
};

}  // namespace QbIoKyr::Core
