// The stand-in master's objects as the framework finds them at the object
// server: what later tests of the processing core rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EtherCatSetup.h"

using namespace ecattest;

namespace {

// Folds the server's result code and output pointer into one value, so a test checks only for
// nullptr. The cast from void* is right only when T is the very interface that iid names, and
// nothing here checks that pair. The tests release each pointer they get this way.
template <typename T>
T* Lookup(ObjectServer& server, uint32_t id, const QbGuid& iid) {
  void* out = nullptr;
  return QbSucceeded(server.GetObjectInterface(id, iid, &out)) ? static_cast<T*>(out) : nullptr;
}

// gtest makes a new fixture object for each test and runs SetUp before the body, so every test
// here starts after BuildPlant. The server, the master and the helpers for traces come from the
// base fixture.
class StandInMasterTest : public EtherCatPlant {
 protected:
  void SetUp() override { BuildPlant(); }
};

TEST_F(StandInMasterTest, DeviceAnswersStateAndAddress) {
  IIoDeviceObject* device = Lookup<IIoDeviceObject>(server, kDevice2, IID_IIoDeviceObject);
  ASSERT_NE(device, nullptr);
  uint16_t state = 0;
  EXPECT_EQ(device->GetDeviceState(&state), QB_OK);
  EXPECT_EQ(state, QB_IODEVICE_STATE_OP);
  QbAmsAddr address{};
  EXPECT_EQ(device->GetAmsAddress(&address), QB_OK);
  // The NetId is compared as six raw bytes and the port by value, so no padding of the address
  // struct takes part.
  EXPECT_EQ(std::memcmp(address.netId, kNetId2.data(), 6), 0);
  EXPECT_EQ(address.port, kDevicePort);
  device->Release();
  // One reference is left once the lookup's own is given back. A lookup that took two, or a
  // Release that dropped none, would show here as a higher count.
  EXPECT_EQ(master.References(kDevice2), 1u);
}

// The configured identity of a terminal, or none, and the device's NetId,
// as a module reads them when it resolves its terminals.
TEST_F(StandInMasterTest, TerminalsCarryTheirConfiguredIdentityOrNone) {
  EtherCatTerminalSettings settings;
  settings.objectId = 0x03020010;
  settings.name = "Terminal 10";
  settings.deviceObjectId = kDevice2;
  settings.identity = std::array<uint32_t, 4>{0x2, 0x0AB01234, 0x00120001, 77};
  ASSERT_TRUE(master.AddTerminal(settings));

  IIoDeviceIdentity* configured = Lookup<IIoDeviceIdentity>(server, 0x03020010, IID_IIoDeviceIdentity);
  ASSERT_NE(configured, nullptr);
  // GetIdentity hands back an untyped pointer, or null when no identity is configured. The test
  // reads exactly four words from it and copies them before the Release, so the pointer is not
  // used after the reference is gone.
  const auto* words = static_cast<const uint32_t*>(configured->GetIdentity());
  ASSERT_NE(words, nullptr);
  EXPECT_EQ((std::vector<uint32_t>(words, words + 4)), (std::vector<uint32_t>{0x2, 0x0AB01234, 0x00120001, 77}));
  configured->Release();

  // A terminal without an identity still offers the interface. Only GetIdentity answers null, so a
  // caller has to check both the lookup and the pointer.
  IIoDeviceIdentity* bare = Lookup<IIoDeviceIdentity>(server, kTerminal2, IID_IIoDeviceIdentity);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->GetIdentity(), nullptr);
  bare->Release();

  IIoDeviceObject* device = Lookup<IIoDeviceObject>(server, kDevice2, IID_IIoDeviceObject);
  ASSERT_NE(device, nullptr);
  uint8_t netId[6] = {};
  EXPECT_EQ(device->GetNetId(netId), QB_OK);
  EXPECT_EQ(std::memcmp(netId, kNetId2.data(), 6), 0);
  EXPECT_EQ(device->GetNetId(nullptr), QB_E_POINTER);
  // The scripted failure reaches the interface pointer already held, and it governs GetNetId too:
  // the same call that answered QB_OK above now answers QB_E_FAIL.
  master.FailAmsAddress(kDevice2, QB_E_FAIL);
  EXPECT_EQ(device->GetNetId(netId), QB_E_FAIL);
  device->Release();
}

TEST_F(StandInMasterTest, TerminalIsAChildOfItsDeviceWithAnImageOfItsOwn) {
  IIoDeviceIdentity* identity = Lookup<IIoDeviceIdentity>(server, kTerminal2, IID_IIoDeviceIdentity);
  ASSERT_NE(identity, nullptr);
  uint16_t address = 0;
  EXPECT_EQ(identity->GetModuleAddress(&address), QB_OK);
  // The same number serves as the target port in ObjectListAnswersUnderTheTerminalsPort, where an
  // object list is set for port 9 of this device.
  EXPECT_EQ(address, 9);
  identity->Release();

  uint32_t parent = 0;
  EXPECT_EQ(server.GetObjectParentId(kTerminal2, &parent), QB_OK);
  EXPECT_EQ(parent, kDevice1);

  IAdiImage* image = Lookup<IAdiImage>(server, kTerminal2, IID_IAdiImage);
  ASSERT_NE(image, nullptr);
  uint32_t size = 0;
  EXPECT_EQ(image->GetImageSize(0, &size), QB_OK);
  EXPECT_EQ(size, 64u);
  void* pointer = nullptr;
  // The size comes first, then the offset. 16 bytes from offset 48 end at 64, exactly the image
  // size, and are allowed; 17 bytes would end at 65 and are refused.
  EXPECT_EQ(image->GetImagePtr(16, 48, 0, &pointer), QB_OK);
  EXPECT_EQ(pointer, master.TerminalImage(kTerminal2) + 48);
  EXPECT_EQ(image->GetImagePtr(17, 48, 0, &pointer), QB_DEV_INVALIDVALUE);
  // The pointer still held the address from the call before, so null here shows that a refusal
  // clears the output and does not just leave it alone.
  EXPECT_EQ(pointer, nullptr);
  image->Release();
  EXPECT_NE(master.TerminalImage(kTerminal1), master.TerminalImage(kTerminal2));
}

TEST_F(StandInMasterTest, OnlyAnAttachedTaskOffersTheAdsInterface) {
  ITaskAds* ads = Lookup<ITaskAds>(server, kTaskId, IID_ITaskAds);
  ASSERT_EQ(ads, master.Ads());
  ads->Release();
  TaskObject bare{TaskSettings{0x02010011, "Task 2"}, 1};
  // The server is given the address of an object on the stack. It has to be removed again before
  // the test returns, or the server would be left with a dangling pointer.
  server.AddObject(0x02010011, static_cast<IComponentObject*>(&bare));
  EXPECT_EQ(Lookup<ITaskAds>(server, 0x02010011, IID_ITaskAds), nullptr);
  server.RemoveObject(0x02010011);
}

TEST_F(StandInMasterTest, ObjectListAnswersUnderTheTerminalsPort) {
  master.SetObjectList(kDevice1, 9, {0x8000, 0x9000});
  uint16_t port = 0;
  ITaskAds* ads = master.Ads();
  ASSERT_EQ(ads->GetAdsPort(&port), QB_OK);
  QbAmsAddr target{};
  std::memcpy(target.netId, kNetId1.data(), 6);
  target.port = 9;
  uint8_t buffer[16] = {};
  ASSERT_EQ(ads->AdsRead(port, 1, target, QB_ADSIGRP_COE_OBJECTLIST, QB_ADSIOFFS_COE_OBJECTLIST, 16, buffer),
            QB_OK);
  // The code starts at 1 so that the 0 checked below must have been written by FetchAnswer.
  uint32_t code = 1, length = 0;
  ASSERT_EQ(ads->FetchAnswer(port, &code, &length), QB_OK);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(length, 6u);
  // Six bytes: the leading pair 2, 0, then each index as 16 bits with the low byte first, so
  // 0x8000 becomes 00 80 and 0x9000 becomes 00 90.
  const uint8_t expected[] = {2, 0, 0x00, 0x80, 0x00, 0x90};
  EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
  EXPECT_EQ(ads->ReleaseAnswer(port), QB_OK);

  // Another port of the device has nothing there; an unknown NetId no device.
  target.port = 7;
  // Sending still succeeds when nothing is there. The error travels in the code of the fetched
  // answer, so a caller that checks only the result of AdsRead misses it.
  ASSERT_EQ(ads->AdsRead(port, 2, target, QB_ADSIGRP_COE_OBJECTLIST, QB_ADSIOFFS_COE_OBJECTLIST, 16, buffer),
            QB_OK);
  ASSERT_EQ(ads->FetchAnswer(port, &code, &length), QB_OK);
  EXPECT_EQ(code, kAdsCodeNotFound);
  ads->ReleaseAnswer(port);
  target.netId[0] = 99;
  ASSERT_EQ(ads->AdsRead(port, 3, target, QB_ADSIGRP_COE_SDO, 0x10000000, 4, buffer), QB_OK);
  ASSERT_EQ(ads->FetchAnswer(port, &code, &length), QB_OK);
  EXPECT_EQ(code, kAdsCodeTargetNotFound);
  ads->ReleaseAnswer(port);
  // Each of the three answers was released after its fetch, the failed ones included; an error
  // answer holds its port just as a good one does.
  EXPECT_EQ(master.AnswersOutstanding(), 0u);
}

// A caller that sends again before the answer in flight is released would
// take that answer for its new request: the port refuses it and says so.
TEST_F(StandInMasterTest, PortCarriesOneRequestUntilItsAnswerIsReleased) {
  master.SetContent(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, 0x80000000u, {1, 2});
  master.SetContent(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, 0x80010000u, {3, 4});
  ITaskAds* ads = master.Ads();
  uint16_t port = 0;
  ASSERT_EQ(ads->GetAdsPort(&port), QB_OK);
  QbAmsAddr target{};
  std::memcpy(target.netId, kNetId1.data(), 6);
  target.port = kDevicePort;
  uint8_t first[2] = {}, second[2] = {};
  ASSERT_EQ(ads->AdsRead(port, 1, target, QB_ADSIGRP_COE_SDO, 0x80000000u, 2, first), QB_OK);
  EXPECT_EQ(ads->AdsRead(port, 2, target, QB_ADSIGRP_COE_SDO, 0x80010000u, 2, second), QB_DEV_BUSY);

  uint32_t code = 1, length = 0;
  ASSERT_EQ(ads->FetchAnswer(port, &code, &length), QB_OK);
  EXPECT_EQ(first[0], 1);
  // The refused request left its buffer untouched, and the answer went only to the buffer given
  // with request 1.
  EXPECT_EQ(second[0], 0);
  // Fetched, not yet released: still in flight.
  EXPECT_EQ(ads->AdsRead(port, 3, target, QB_ADSIGRP_COE_SDO, 0x80010000u, 2, second), QB_DEV_BUSY);
  EXPECT_EQ(ads->ReleaseAnswer(port), QB_OK);
  // The answer is already gone, so a second release is an error and is also noted as a protocol
  // fault.
  EXPECT_EQ(ads->ReleaseAnswer(port), QB_DEV_NOTFOUND);

  ASSERT_EQ(ads->AdsRead(port, 4, target, QB_ADSIGRP_COE_SDO, 0x80010000u, 2, second), QB_OK);
  ASSERT_EQ(ads->FetchAnswer(port, &code, &length), QB_OK);
  EXPECT_EQ(second[0], 3);
  EXPECT_EQ(ads->ReleaseAnswer(port), QB_OK);

  // Three faults in the order they happened: request 2 refused, request 3 refused, and the second
  // ReleaseAnswer. The same texts must also have reached the trace.
  const std::vector<std::string> faults = master.ProtocolFaults();
  ASSERT_EQ(faults.size(), 3u);
  EXPECT_EQ(faults[0], "EtherCAT master: port " + std::to_string(port) +
                           ": request 2 sent while request 1 is in flight");
  EXPECT_EQ(faults[2], "EtherCAT master: port " + std::to_string(port) + ": no fetched answer to release");
  EXPECT_EQ(TraceTexts(), faults);
  const std::vector<AdsRequestRecord> records = master.Requests();
  // Refused requests are recorded along with accepted ones. Four were sent, so index 1 is request
  // 2 with its QB_DEV_BUSY.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].sendResult, QB_DEV_BUSY);
}

TEST_F(StandInMasterTest, PortsAreIndependentAndALostAnswerFreesItsPort) {
  AdsScript lost;
  lost.neverAnswer = true;
  // The script covers this one offset only; requests to 0x80020000 on the same device port are
  // still answered.
  master.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, 0x80000000u, lost);
  ITaskAds* ads = master.Ads();
  uint16_t a = 0, b = 0;
  ASSERT_EQ(ads->GetAdsPort(&a), QB_OK);
  ASSERT_EQ(ads->GetAdsPort(&b), QB_OK);
  QbAmsAddr target{};
  std::memcpy(target.netId, kNetId1.data(), 6);
  target.port = kDevicePort;
  uint8_t buffer[4] = {};
  ASSERT_EQ(ads->AdsRead(a, 1, target, QB_ADSIGRP_COE_SDO, 0x80020000u, 4, buffer), QB_OK);
  // Both ports use request number 1 at the same time, which is allowed because each port tracks
  // its own request in flight.
  EXPECT_EQ(ads->AdsRead(b, 1, target, QB_ADSIGRP_COE_SDO, 0x80020000u, 4, buffer), QB_OK);
  EXPECT_EQ(master.AnswersOutstanding(), 2u);
  uint32_t code = 0, length = 0;
  for (uint16_t port : {a, b}) {
    ASSERT_EQ(ads->FetchAnswer(port, &code, &length), QB_OK);
    EXPECT_EQ(ads->ReleaseAnswer(port), QB_OK);
  }
  ASSERT_EQ(ads->AdsRead(a, 2, target, QB_ADSIGRP_COE_SDO, 0x80000000u, 4, buffer), QB_OK);
  EXPECT_EQ(ads->FetchAnswer(a, &code, &length), QB_DEV_PENDING);
  // No answer was ever fetched for request 2, so there is nothing to release. The port takes the
  // next request at once, and the empty fault list below confirms that this breaks no rule.
  EXPECT_EQ(ads->AdsRead(a, 3, target, QB_ADSIGRP_COE_SDO, 0x80020000u, 4, buffer), QB_OK);
  EXPECT_TRUE(master.ProtocolFaults().empty());
}

}  // namespace
