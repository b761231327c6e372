// SAFEOP->OP of a module against the stand-in EtherCAT master: the names,
// station addresses and configured identities of its drive and encoder
// terminals and the NetId of the drive terminal's device, into the module's
// row. Whatever a terminal lacks, the transition answers 0 and the other
// terminal is still resolved.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "modules/lifecycle/LifecycleSupport.h"
#include "server/EtherCatMaster.h"

namespace moduletest {
namespace {

using qbstandin::EtherCatDeviceSettings;
using qbstandin::EtherCatTerminalSettings;

// Both terminals of a case name this id as their device, so the NetId expected in the row can only
// come by way of the device object registered under it.
constexpr uint32_t kDevice = 0x03010101;
constexpr uint32_t kDriveTerminal = 0x03020101;
constexpr uint32_t kEncoderTerminal = 0x03020102;
constexpr std::array<uint8_t, 6> kNetId{10, 1, 2, 3, 4, 1};
// The words stand in the order Words returns them: vendor, product code, revision, serial. Drive
// and encoder share the vendor but differ in the other three, so a mix-up of the two terminals
// fails the comparison.
constexpr std::array<uint32_t, 4> kDriveIdentity{0x00000A17, 0x1F5A3052, 0x00120000, 4001};
constexpr std::array<uint32_t, 4> kEncoderIdentity{0x00000A17, 0x0B7C3052, 0x00110000, 4002};

// How one terminal is set up at the master. With present false nothing is added, and the module is
// then given an id that names no object.
struct Terminal {
  bool present = true;
  bool offersIdentity = true;
  // Left empty, the terminal still offers the identity interface but has a null identity behind
  // it; that is a different case from offersIdentity being false.
  std::optional<std::array<uint32_t, 4>> identity;
};

// One set-up and the row expected from it. kCases fills the members by position, so their order
// must match the initialisers there.
struct ResolutionCase {
  const char* name;
  // Only compared with 0: any other value is replaced by the drive terminal id made for that case.
  uint32_t driveId;
  Terminal drive;
  Terminal encoder;
  // What the row holds afterwards.
  std::string driveName;
  uint16_t driveAddress;
  std::array<uint32_t, 4> driveIdentity;
  // True expects kNetId in the row, false expects six zero bytes.
  bool networkId;
  std::string encoderName;
  uint16_t encoderAddress;
  std::array<uint32_t, 4> encoderIdentity;
};

constexpr std::array<uint32_t, 4> kNone{0, 0, 0, 0};

const std::vector<ResolutionCase> kCases = {
    {"complete", kDriveTerminal, {true, true, kDriveIdentity}, {true, true, kEncoderIdentity}, "Drive Term 1", 1001,
     kDriveIdentity, true, "Encoder Term 1", 1002, kEncoderIdentity},
    // Without IIoDeviceIdentity the device is still asked for its NetId.
    {"drive without identity interface", kDriveTerminal, {true, false, kDriveIdentity},
     {true, true, kEncoderIdentity}, "Drive Term 1", 0, kNone, true, "Encoder Term 1", 1002, kEncoderIdentity},
    // A null identity ends the drive's step after its address.
    {"drive with a null identity", kDriveTerminal, {true, true, std::nullopt}, {true, true, kEncoderIdentity},
     "Drive Term 1", 1001, kNone, false, "Encoder Term 1", 1002, kEncoderIdentity},
    {"drive object id 0", 0, {true, true, kDriveIdentity}, {true, true, kEncoderIdentity}, "", 0, kNone, false,
     "Encoder Term 1", 1002, kEncoderIdentity},
    {"encoder with a null identity", kDriveTerminal, {true, true, kDriveIdentity}, {true, true, std::nullopt},
     "Drive Term 1", 1001, kDriveIdentity, true, "Encoder Term 1", 1002, kNone},
    {"no encoder terminal", kDriveTerminal, {true, true, kDriveIdentity}, {false, true, kEncoderIdentity},
     "Drive Term 1", 1001, kDriveIdentity, true, "", 0, kNone},
};

// A null pointer yields all ones, which equals neither kNone nor a configured identity, so a
// missing identity fails the comparison instead of passing as an empty one.
std::array<uint32_t, 4> Words(const ModuleIdentity* identity) {
  if (!identity) return {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  return {identity->vendor, identity->productCode, identity->revision, identity->serial};
}

class TerminalResolution : public LifecycleTest {
 protected:
  void AddTerminal(uint32_t id, const char* name, uint16_t address, const Terminal& terminal) {
    if (!terminal.present) return;
    EtherCatTerminalSettings settings;
    settings.objectId = id;
    settings.name = name;
    settings.deviceObjectId = kDevice;
    settings.moduleAddress = address;
    settings.offerIdentity = terminal.offersIdentity;
    settings.identity = terminal.identity;
    ASSERT_TRUE(master.AddTerminal(settings));
  }

  // Built after the base class's runtime and destroyed before it, so the server it refers to
  // outlives it.
  qbstandin::EtherCatMaster master{runtime.server};
};

TEST_F(TerminalResolution, NamesAddressesIdentitiesAndNetId) {
  // Added once, ahead of the loop, because the terminals of all cases share this device.
  ASSERT_TRUE(master.AddDevice(EtherCatDeviceSettings{kDevice, "Device 1", kNetId}));
  ParentAtServer part(runtime.server, kPartId, ParentKind::Part);
  uint32_t terminalBase = 0;
  for (const ResolutionCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Fresh terminal ids for each case, as the master keeps its objects.
    const uint32_t driveTerminal = kDriveTerminal + terminalBase;
    const uint32_t encoderTerminal = kEncoderTerminal + terminalBase;
    // The second case thus uses 0x03020111 and 0x03020112, clear of the first pair.
    terminalBase += 0x10;
    AddTerminal(driveTerminal, "Drive Term 1", 1001, c.drive);
    AddTerminal(encoderTerminal, "Encoder Term 1", 1002, c.encoder);

    ModuleObject<StandardModule<MT0003_TypeInfo>> module;
    Configure(module.Get(), kPartId);
    // With 0 the drive terminal still exists at the master, but the module has no id to reach it
    // by.
    module->GetConfigRecord()->driveObjectId = c.driveId == 0 ? 0 : driveTerminal;
    module->GetConfigRecord()->encoderObjectId = encoderTerminal;
    ASSERT_EQ(ToPreop(module.Get()), QB_OK);
    // A module lists its data areas on the way to PREOP and empties the list in INIT, so the rows
    // are bound after PREOP and before the state changes that use them.
    ModuleRows rows{module.Motor()};
    rows.Bind();
    ASSERT_EQ(module->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    EXPECT_EQ(module->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);

    EXPECT_EQ(std::string(module->GetDriveName()), c.driveName);
    EXPECT_EQ(*module->GetDriveStationAddress(), c.driveAddress);
    EXPECT_EQ(Words(module->GetDriveConfigIdentity()), c.driveIdentity);
    const uint8_t* netId = module->GetDriveNetworkId();
    const std::array<uint8_t, 6> zero{};
    EXPECT_EQ(std::memcmp(netId, c.networkId ? kNetId.data() : zero.data(), 6), 0);
    EXPECT_EQ(std::string(module->GetEncoderName()), c.encoderName);
    EXPECT_EQ(*module->GetEncoderStationAddress(), c.encoderAddress);
    EXPECT_EQ(Words(module->GetEncoderConfigIdentity()), c.encoderIdentity);

    // Back to INIT before the next case, whose module registers at the same server under the same
    // kModuleId.
    EXPECT_EQ(module->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    EXPECT_EQ(module->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
  }
}

// The resolution is reached for the terminal asked; a terminal without a
// parent device keeps the NetId as it was.
TEST_F(TerminalResolution, ATerminalWhoseDeviceIsMissing) {
  ParentAtServer part(runtime.server, kPartId, ParentKind::Part);
  EtherCatTerminalSettings settings;
  settings.objectId = kDriveTerminal;
  settings.name = "Drive Term 2";
  // No device is added in this test, so this id leads nowhere although the terminal itself is
  // found.
  settings.deviceObjectId = 0x03010999;
  settings.moduleAddress = 7;
  settings.identity = kDriveIdentity;
  ASSERT_TRUE(master.AddTerminal(settings));
  ModuleObject<HallModule<MT0258_TypeInfo>> module;
  Configure(module.Get(), kPartId);
  module->GetConfigRecord()->driveObjectId = kDriveTerminal;
  ASSERT_EQ(ToPreop(module.Get()), QB_OK);
  ModuleRows rows{module.Motor()};
  rows.Bind();
  uint8_t* netId = module->GetDriveNetworkId();
  // A nonzero filler shows up a clearing of the bytes as well as a wrong NetId; zeros would hide
  // the first.
  std::memset(netId, 0x5A, 6);
  // Called directly because the change to OP answers QB_OK even when a terminal can't be fully
  // resolved, which would hide this result. Only the NetId has a destination here.
  EXPECT_EQ(module->ResolveTerminal(kDriveTerminal, {nullptr, nullptr, nullptr, netId}), QB_DEV_INVALIDOID);
  const std::array<uint8_t, 6> untouched{0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
  EXPECT_EQ(std::memcmp(netId, untouched.data(), 6), 0);
  EXPECT_EQ(ToInit(module.Get()), QB_OK);
}

}  // namespace
}  // namespace moduletest
