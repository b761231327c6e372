// The runtime class "QbIoKyr!QbIoKyr::Core::StationInfo": the configured
// values of one station (numbers, three values, a 1024-byte block and two
// lists), stored and answered as parameters for tools. A station info
// registers with the info server, its parent, in INIT->PREOP and leaves it
// in PREOP->INIT. Its values can be written and read in every state.
#pragma once

#include <cstdint>

#include "framework/messages/MessageLogging.h"
#include "framework/object/ObjectBase.h"
#include "framework/util/InterfaceList.h"
#include "track/FixedCountList.h"
#include "track/OwnedInterface.h"
#include "track/TrackInterfaces.h"

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_StationInfo = QbMakeGuid("{21393816-31C8-4469-A831-2CFE338CA04E}");

// The station info's parameters.
inline constexpr uint32_t kPidStationContextValue = 0x03002090;  // u16
inline constexpr uint32_t kPidStationFirstNumber = 0x03080271;   // u32
inline constexpr uint32_t kPidStationFirstValue = 0x03080272;    // f64
inline constexpr uint32_t kPidStationSecondValue = 0x03080273;   // f64
inline constexpr uint32_t kPidStationThirdValue = 0x03080274;    // f64
inline constexpr uint32_t kPidStationSecondNumber = 0x03080277;  // u32
inline constexpr uint32_t kPidStationFlag = 0x0308023C;          // u8
inline constexpr uint32_t kPidStationDataBlock = 0x0308023A;     // 1024 bytes
inline constexpr uint32_t kPidStationEntries = 0x0308028D;       // 8-byte entries
inline constexpr uint32_t kPidStationEntryCount = 0x0308028E;    // u32, read only
inline constexpr uint32_t kPidStationIds = 0x03080224;           // u32 entries
inline constexpr uint32_t kPidStationIdCount = 0x03080203;       // u32, read only

inline constexpr uint32_t kStationDataBlockSize = 1024;

class StationInfo final : public ObjectBase {
 public:
  StationInfo();
  ~StationInfo();
  void Destroy(uint32_t flags) override;

  // The framework's identities and IStationInfo, the interface the station
  // registers with the info server; anything else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;

  // --- transitions
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePI() override;

  ObjectLogger* OwnLogger() { return logging_.logger.Get(); }

 private:
  class StationInterface final : public OwnedInterface<IStationInfo, StationInfo> {
   public:
    using OwnedInterface::OwnedInterface;
  };

  StationInterface stationInterface_{*this};
  uint16_t contextValue_ = 0;
  ObjectLoggerMembers logging_;
  uint32_t firstNumber_ = 0;
  uint32_t secondNumber_ = 0xFF000000u;
  uint8_t flag_ = 1;
  double firstValue_ = 10.0;
  double secondValue_ = 200.0;
  double thirdValue_ = 140.0;
  FixedCountList<8> entries_;
  uint8_t dataBlock_[kStationDataBlockSize] = {};
  FixedCountList<4> ids_;
  InterfaceEntry<IInfoProviderRegistry> parent_;
};

}  // namespace QbIoKyr::Core
