// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::LypBaseUnitInterface": one
// base unit, the onboard node of one mover, as the configuration and the
// tools see it.
//
// A child of a LypController: it registers with the controller in its
// INIT->PREOP and unregisters in its PREOP->INIT. It names the mover (by
// mover id), the task whose processing line runs the unit and the unit's
// priority; the processing unit's start-up binds it to its node in the
// base-unit system (BindNode), after which its parameters answer the unit's
// live LYP state and its debug commands start the unit's actions.
//
// Everything here runs in the configuration context while the cycle may
// run. Reads of live values take no lock; writes that start cyclic work go
// through the node's pending counters or the command system's spin locks.
#pragma once

#include <cstdint>

#include "core/NeighbourViews.h"
#include "framework/messages/MessageLogging.h"
#include "framework/object/ObjectBase.h"
#include "framework/util/InterfaceList.h"

namespace QbIoKyr {
struct LypNode;
}  // namespace QbIoKyr

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_LypBaseUnitInterface = QbMakeGuid("{80D6DF92-7251-471B-9FEB-3B65F93AEB84}");

// Parameters of the base-unit interface.
namespace BaseUnitPid {
inline constexpr uint32_t kContextValue = 0x03002090;       // u16, INIT only
inline constexpr uint32_t kTaskObjectId = 0x03002060;       // u32, INIT only
inline constexpr uint32_t kMoverId = 0x0308034B;            // u32
inline constexpr uint32_t kTimedValue = 0x03080367;         // f32
inline constexpr uint32_t kDuration = 0x03080368;           // f32 s
inline constexpr uint32_t kActiveValue = 0x03080369;        // f32, node
inline constexpr uint32_t kDurationCopy = 0x0308036A;       // f32, node
inline constexpr uint32_t kRemainingTime = 0x0308036B;      // f32, node
inline constexpr uint32_t kPriority = 0x0308050D;           // u16
inline constexpr uint32_t kCyclicPayload = 0x03080373;      // 5 bytes, node
inline constexpr uint32_t kPollAnswer = 0x03080374;         // u32 + u8, node
inline constexpr uint32_t kStatusWord = 0x0308051C;         // u16, node
inline constexpr uint32_t kNearbyCount = 0x03080511;        // u8, node
inline constexpr uint32_t kRowPriority = 0x0308050E;        // u16, node
inline constexpr uint32_t kLastSequence = 0x0308051D;       // u32, node
inline constexpr uint32_t kFramesSent = 0x03080375;         // u64, node
inline constexpr uint32_t kAnswersReceived = 0x03080376;    // u64, node
inline constexpr uint32_t kSendLog = 0x03080502;            // count x 40, node, frame logging
inline constexpr uint32_t kReceiveLog = 0x03080503;         // count x 40, node, frame logging
inline constexpr uint32_t kQueueA = 0x03080520;             // capacity x 8, node
inline constexpr uint32_t kQueueB = 0x03080521;             // capacity x 8, node
inline constexpr uint32_t kFrameBuffers = 0x0308052E;       // buffers x 64, node
inline constexpr uint32_t kFrameBuffersAgain = 0x0308052F;  // the same bytes
// Writes that start work in OP.
inline constexpr uint32_t kTriggerTimedValue = 0x03080366;
inline constexpr uint32_t kDispatchCommand = 0x03080523;
inline constexpr uint32_t kReadAddress = 0x0308036C;
inline constexpr uint32_t kReadData = 0x03080372;         // exactly 2 bytes
inline constexpr uint32_t kSendData = 0x03080371;         // exactly 8 bytes
inline constexpr uint32_t kReadDeviceInfo = 0x03080378;
inline constexpr uint32_t kReadRegister = 0x03080389;     // exactly 8 bytes
inline constexpr uint32_t kWriteRegister = 0x0308038A;    // exactly 264 bytes
}  // namespace BaseUnitPid

class LypBaseUnitInterface final : public ObjectBase, public ILypBaseUnit {
 public:
  LypBaseUnitInterface();
  ~LypBaseUnitInterface();
  void Destroy(uint32_t flags) override;

  // The primary ids and ILypBaseUnit; anything else 0x9811071A.
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return ObjectBase::Release(); }

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;

  // --- ILypBaseUnit: this object.
  QbResult GetObject(void** out) override;

  // --- transitions
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePI() override;

  // Start-up of the base-unit system: keeps the node (it stays bound until
  // the object is destroyed).
  void BindNode(LypNode* node);
  LypNode* Node() const { return node_; }

  uint16_t ContextValue() const { return contextValue_; }
  uint16_t Priority() const { return priority_; }
  uint32_t MoverId() const { return moverId_; }
  uint32_t TaskObjectId() const { return taskObjectId_; }
  float TimedValue() const { return timedValue_; }
  float Duration() const { return duration_; }
  ObjectLogger* Logger() { return logging_.logger.Get(); }

 private:
  QbResult ReadNodeValue(uint32_t pid, uint32_t& size, void* data);
  QbResult WriteInOp(uint32_t pid, uint32_t size, const void* data);

  uint16_t contextValue_ = 0;
  uint16_t priority_ = 0;
  uint32_t moverId_ = 0;
  uint32_t taskObjectId_ = 0;
  InterfaceEntry<ILypBaseUnitRegistry> parent_;
  ObjectLoggerMembers logging_;
  float timedValue_ = 0.0f;
  float duration_ = 0.0f;
  LypNode* node_ = nullptr;
};

}  // namespace QbIoKyr::Core::QbCom
