// A stand-in runtime with one task that offers the EtherCAT master's ADS
// access, and a plant of two EtherCAT devices with three terminals:
//   device 1: NetId 5.1.2.3.1.1, module addresses {5, 7, 9}; terminals
//             1 (address 7, position 1) and 2 (address 9, position 2);
//   device 2: NetId 5.1.2.3.2.1, module addresses {1001}; terminal 3.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "server/EtherCatMaster.h"
#include "server/ObjectServer.h"
#include "server/Task.h"

namespace ecattest {

using namespace qbstandin;

constexpr uint32_t kTaskId = 0x02010010;
constexpr uint32_t kDevice1 = 0x03010001;
constexpr uint32_t kDevice2 = 0x03010002;
constexpr uint32_t kTerminal1 = 0x03020001;
constexpr uint32_t kTerminal2 = 0x03020002;
constexpr uint32_t kTerminal3 = 0x03020003;
constexpr std::array<uint8_t, 6> kNetId1{5, 1, 2, 3, 1, 1};
constexpr std::array<uint8_t, 6> kNetId2{5, 1, 2, 3, 2, 1};
constexpr uint16_t kDevicePort = 0xFFFF;

inline std::array<uint32_t, 4> IdentityOf(uint32_t terminal) {
  return {2, 0x10000000u + terminal, 0x00110000u, terminal * 7u};
}
inline uint16_t FirstValueOf(uint32_t terminal) { return uint16_t(0x100 + (terminal & 0xFF)); }
inline uint16_t SecondValueOf(uint32_t terminal) { return uint16_t(0x200 + (terminal & 0xFF)); }

class EtherCatPlant : public ::testing::Test {
 protected:
  EtherCatPlant() {
    server.AddObject(kTaskId, static_cast<IComponentObject*>(&task));
    master.AttachTo(task);
  }

  // The two devices and three terminals, every device answering at once
  // with its detection done.
  void BuildPlant() {
    master.AddDevice({kDevice1, "Device 1", kNetId1});
    master.AddDevice({kDevice2, "Device 2", kNetId2});
    AddTerminal(kTerminal1, "Terminal 1", kDevice1, 7);
    AddTerminal(kTerminal2, "Terminal 2", kDevice1, 9);
    AddTerminal(kTerminal3, "Terminal 3", kDevice2, 1001);
    master.SetModuleAddresses(kDevice1, {5, 7, 9});
    master.SetModuleAddresses(kDevice2, {1001});
    master.SetDetectionStatus(kDevice1, {1});
    master.SetDetectionStatus(kDevice2, {1});
    SetModuleInfo(kDevice1, 1, kTerminal1);
    SetModuleInfo(kDevice1, 2, kTerminal2);
    SetModuleInfo(kDevice2, 0, kTerminal3);
  }

  void AddTerminal(uint32_t id, const char* name, uint32_t device, uint16_t address) {
    EtherCatTerminalSettings settings;
    settings.objectId = id;
    settings.name = name;
    settings.deviceObjectId = device;
    settings.moduleAddress = address;
    master.AddTerminal(settings);
  }

  void SetModuleInfo(uint32_t device, uint32_t position, uint32_t terminal) {
    master.SetModuleInfo(device, position, FirstValueOf(terminal), IdentityOf(terminal),
                         SecondValueOf(terminal));
  }

  std::vector<std::string> TraceTexts() const {
    std::vector<std::string> texts;
    for (const TraceRecord& record : server.traces.Snapshot()) texts.push_back(record.text);
    return texts;
  }

  ObjectServer server;
  TaskObject task{TaskSettings{kTaskId, "Task 1"}, 0};
  EtherCatMaster master{server};
};

}  // namespace ecattest
