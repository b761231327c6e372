// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::PartBlock": a group of
// configured parts under one object, with an active position, a position
// count and two 16-bit values per part, which outside tools read.
//
// A block registers with the part block manager (its parent) in
// INIT->PREOP; the manager lets it resolve its part object ids against all
// parts of all processing units in its own PREOP->SAFEOP. Nothing runs in
// the cycle; everything here happens in the state transitions and
// parameter calls.
#pragma once

#include <cstdint>

#include "core/TrackModelInterfaces.h"
#include "framework/messages/MessageLogging.h"
#include "framework/object/ObjectBase.h"
#include "framework/util/InterfaceList.h"
#include "framework/util/SdkVector.h"
#include "track/OwnedInterface.h"
#include "track/TrackInterfaces.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_PartBlock = QbMakeGuid("{66627DDE-79ED-4B6A-8D11-2BBF61F90CCB}");

// The parameters of a block (0x3002090 is shared with the manager).
inline constexpr uint32_t kPidContextValue = 0x03002090;       // u16
inline constexpr uint32_t kPidPartBlockEntries = 0x0308030B;   // PartBlockEntry list
inline constexpr uint32_t kPidPositionCount = 0x0308030C;      // u8
inline constexpr uint32_t kPidActivePosition = 0x0308030D;     // u8

class PartBlock;

// What a part offers the part blocks beside the processing core's view of
// it: the block it has been resolved into, null until then. A part belongs
// to one block at most.
struct PartBlockMember {
  virtual PartBlock* GetPartBlock() = 0;             // 0
  virtual void SetPartBlock(PartBlock* block) = 0;   // 1
};

// The block side of a part as the processing unit's registry lists it;
// null for a part that keeps no block.
PartBlockMember* PartBlockMemberOf(PartInterface* part);

// One configured part of a block, as tools write and read it.
struct PartBlockEntry {
  uint32_t partObjectId;
  uint16_t firstValue;
  uint16_t secondValue;
};
static_assert(sizeof(PartBlockEntry) == 8);

// A configured part found among the parts of the processing units.
struct ResolvedPartEntry {
  PartInterface* part;
  uint16_t firstValue;
  uint16_t secondValue;
};

class PartBlock final : public ObjectBase {
 public:
  PartBlock();
  ~PartBlock();
  void Destroy(uint32_t flags) override;

  // The framework's identities give the primary interface, IPartBlock gives
  // IPartBlock, the interface the block registers with its manager;
  // anything else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;

  // --- transitions
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePI() override;

  // Finds every configured part among parts, which it empties before it
  // returns, and makes this block the part's block. No part configured:
  // 0x98110706; a part that no unit holds: 0x9811071D; a part of another
  // block: 0x98110706 (both traced). A part already in this block is taken
  // again, so the manager may resolve the blocks once per start.
  QbResult ResolveParts(SdkVector<PartInterface*>& parts);

  uint8_t ActivePosition() const { return activePosition_; }
  uint8_t PositionCount() const { return positionCount_; }
  const SdkVector<PartBlockEntry>& Entries() const { return entries_; }
  const SdkVector<ResolvedPartEntry>& ResolvedParts() const { return resolved_; }
  ObjectLogger* OwnLogger() { return logging_.logger.Get(); }

 private:
  class BlockInterface final : public OwnedInterface<IPartBlock, PartBlock> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult GetObject(PartBlock** out) override;
  };

  QbResult WriteEntries(uint32_t size, const void* data);
  QbResult ResolveEntry(const PartBlockEntry& entry, const SdkVector<PartInterface*>& parts);

  BlockInterface blockInterface_{*this};
  uint16_t contextValue_ = 0;
  uint8_t activePosition_ = 0;
  uint8_t positionCount_ = 0;
  ObjectLoggerMembers logging_;
  InterfaceEntry<IPartBlockRegistry> parent_;
  SdkVector<PartBlockEntry> entries_;
  SdkVector<ResolvedPartEntry> resolved_;
};

}  // namespace QbIoKyr::Core::QbCom
