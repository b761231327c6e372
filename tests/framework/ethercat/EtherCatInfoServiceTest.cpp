/*
 * Drives EtherCatInfoService against a simulated plant and checks the ADS requests it sends, the
 * results its terminal requests end with and the reports it traces. A typical test adjusts the
 * plant or scripts a fault, initializes a service, queues terminal requests and then calls Poll
 * repeatedly, because the tests move the work on by polling and not by waiting. Two parameterized
 * suites run one scenario each over a table of device faults and a table of terminal faults. Two
 * further tests swap the recording master for QuietAds, so that allocations counted during polling
 * come from the service and not from its counterpart.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "EtherCatSetup.h"
#include "QuietAds.h"
#include "framework/ethercat/EtherCatInfoService.h"
#include "qb/AllocationCounter.h"
#include "qb/QbOsSysControl.h"

using namespace QbIoKyr;
using namespace ecattest;

namespace {

// The two vectors grow together, so one index gives a terminal and its result; their order is the
// order in which the requests finished, not the order of queueing.
struct Finished {
  std::vector<uint32_t> terminals;
  std::vector<QbResult> results;
};

// Completion callback for TerminalRequest. The context has to be a Finished, since the cast is
// unchecked, and it must outlive each request that was given it.
void NoteFinished(TerminalRequest& request, void* context) {
  Finished& finished = *static_cast<Finished*>(context);
  finished.terminals.push_back(request.terminalObjectId);
  finished.results.push_back(request.Result());
}

// A plain substring search, so a test can name just the telling part of a report. An empty list of
// texts gives false.
bool AnyTraceContains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& text : texts)
    if (text.find(part) != std::string::npos) return true;
  return false;
}

// Puts each trace on a line of its own for failure messages, so a failed search shows what was
// reported instead.
std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += text + "\n";
  return all;
}

// Fixture with the full plant and one service. The plant is the base class, so the server, the
// task and the master are destroyed after the service that uses them.
class EtherCatInfoServiceTest : public EtherCatPlant {
 protected:
  void SetUp() override { BuildPlant(); }

  // Kept out of SetUp so that a test can script the master first, and so that tests with a service
  // of their own need not start this one. A failed ASSERT here leaves only this helper, not the
  // calling test.
  void InitService() { ASSERT_EQ(service.Init(&server, 0, kTaskId), QB_OK); }

  TerminalRequest& Queue(uint32_t terminal) {
    // Held by unique_ptr so that the request keeps its address when the vector grows; both the
    // service and the returned reference rely on that address.
    requests.push_back(std::make_unique<TerminalRequest>(terminal, &NoteFinished, &finished));
    service.QueueRequest(*requests.back());
    return *requests.back();
  }

  // Polls until every terminal request has finished and no ADS request is
  // left; answers the polls taken (limit + 1 when that did not happen).
  int PollUntilIdle(int limit = 500) {
    // Both conditions are needed: a request may have finished while its ADS request is still in
    // the queue. Callers demand a result below 500, so becoming idle on exactly the 500th poll
    // counts as a failure too.
    for (int polls = 1; polls <= limit; ++polls) {
      service.Poll();
      if (!service.HasPendingRequests() && service.Queue().Empty()) return polls;
    }
    return limit + 1;
  }

  // The expected values are computed from the terminal's own object id, so information taken from
  // another terminal's module is noticed. Terminal 1 (0x03020001) gives first value 0x101, second
  // value 0x201 and an identity whose second entry is 0x13020001.
  void ExpectModuleInfo(const TerminalRequest& request) {
    EXPECT_TRUE(request.Succeeded()) << std::hex << request.Result();
    EXPECT_EQ(request.firstValue, FirstValueOf(request.terminalObjectId));
    EXPECT_EQ(request.secondValue, SecondValueOf(request.terminalObjectId));
    const std::array<uint32_t, 4> identity = IdentityOf(request.terminalObjectId);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(request.identity[i], identity[i]) << i;
  }

  // A failed request must keep its zeros: an answer that is cut short or refused may not leave
  // part of its bytes in the fields.
  void ExpectNoModuleInfo(const TerminalRequest& request) {
    EXPECT_EQ(request.firstValue, 0);
    EXPECT_EQ(request.secondValue, 0);
    for (uint32_t value : request.identity) EXPECT_EQ(value, 0u);
  }

  // Members are destroyed in reverse order, so the queued requests go first, while the service and
  // the record their callback writes to still exist.
  EtherCatInfoService service;
  Finished finished;
  std::vector<std::unique_ptr<TerminalRequest>> requests;
};

// The requests of the plant's two devices and three terminals, device 1
// answering its detection status 2, 2, 1.
struct ExpectedRequest {
  std::array<uint8_t, 6> netId;
  bool write;
  uint32_t indexOffset;
  uint32_t length;
};

// Each device is asked for its address count (4 bytes), its address list (2 bytes of count plus 2
// per address: 8 for three, 4 for one), gets a 2-byte write that starts the detection, and is
// asked for its status until that is done. Then follow 22 bytes for each terminal, at object
// 0x9000 plus the position of its address in the list. Device 2 begins only after both terminals
// of device 1 are served.
const ExpectedRequest kPlantSequence[] = {
    {kNetId1, false, 0xF0200000, 4},  {kNetId1, false, 0xF0200100, 8},  {kNetId1, true, 0xF0020001, 2},
    {kNetId1, false, 0xF0020002, 1},  {kNetId1, false, 0xF0020002, 1},  {kNetId1, false, 0xF0020002, 1},
    {kNetId1, false, 0x90010100, 22}, {kNetId1, false, 0x90020100, 22}, {kNetId2, false, 0xF0200000, 4},
    {kNetId2, false, 0xF0200100, 4},  {kNetId2, true, 0xF0020001, 2},   {kNetId2, false, 0xF0020002, 1},
    {kNetId2, false, 0x90000100, 22},
};

// The object index fills the upper 16 bits and the subindex the lower 16: 0x9002 and 0x100 give
// 0x90020100. The subindex needs more than one byte here.
TEST(EtherCatIndexOffset, ObjectAboveSubindex) {
  EXPECT_EQ(EtherCatInfoService::MakeIndexOffset(0x9000 + 2, 0x100), 0x90020100u);
  EXPECT_EQ(EtherCatInfoService::MakeIndexOffset(0xF002, 1), 0xF0020001u);
}

TEST_F(EtherCatInfoServiceTest, TwoDevicesThreeTerminalsInExactRequestOrder) {
  // Replaces the plant's immediate 1, so the service has to read the status three times before it
  // goes on to the modules.
  master.SetDetectionStatus(kDevice1, {2, 2, 1});
  InitService();
  TerminalRequest& first = Queue(kTerminal1);
  TerminalRequest& second = Queue(kTerminal2);
  TerminalRequest& third = Queue(kTerminal3);
  ASSERT_LT(PollUntilIdle(), 500);

  const auto& expected = kPlantSequence;
  const std::vector<AdsRequestRecord> sent = master.Requests();
  // An ASSERT, because the loop below indexes the expected table with positions of the sent list.
  ASSERT_EQ(sent.size(), std::size(expected));
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].netId, expected[i].netId);
    EXPECT_EQ(sent[i].targetPort, kDevicePort);
    EXPECT_EQ(sent[i].indexGroup, QB_ADSIGRP_COE_SDO);
    EXPECT_EQ(sent[i].write, expected[i].write);
    EXPECT_EQ(sent[i].indexOffset, expected[i].indexOffset);
    EXPECT_EQ(sent[i].length, expected[i].length);
    // Invoke ids start at 1 and rise by one without gaps, across both devices and for reads and
    // writes alike.
    EXPECT_EQ(sent[i].invokeId, i + 1);
    EXPECT_EQ(sent[i].port, service.Queue().Port());
    if (sent[i].write) {
      // The value 1 as a 16-bit number, low byte first, is what starts the detection.
      EXPECT_EQ(sent[i].payload, (std::vector<uint8_t>{1, 0}));
    }
  }

  // Terminals 1 and 2 share device 1, yet its detection is started once: the device's sequence
  // runs for the device and not for each terminal.
  EXPECT_EQ(master.DetectionStarts(kDevice1), 1u);
  EXPECT_EQ(master.DetectionStarts(kDevice2), 1u);
  EXPECT_EQ(service.DeviceCount(), 2u);
  const EtherCatDeviceInfo* device = service.FindDeviceInfo(kDevice1);
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->IsReady());
  EXPECT_EQ(device->detectionStatusReads, 3u);
  EXPECT_EQ(device->moduleAddresses.Size(), 3u);
  EXPECT_EQ(finished.terminals, (std::vector<uint32_t>{kTerminal1, kTerminal2, kTerminal3}));
  ExpectModuleInfo(first);
  ExpectModuleInfo(second);
  ExpectModuleInfo(third);
  EXPECT_EQ(first.moduleAddress, 7);
  EXPECT_EQ(first.parentDeviceObjectId, kDevice1);
  // Each answer was given back to the master; one kept would still be counted here although all
  // requests have finished.
  EXPECT_EQ(master.AnswersOutstanding(), 0u);
  EXPECT_TRUE(TraceTexts().empty());
}

TEST_F(EtherCatInfoServiceTest, DetectionStatusThreeAlsoMeansDone) {
  // Statuses 1 and 3 both end the detection, while 2 means that it is still running. The terminal
  // must get its module information just as after a 1.
  master.SetDetectionStatus(kDevice2, {3});
  InitService();
  TerminalRequest& request = Queue(kTerminal3);
  ASSERT_LT(PollUntilIdle(), 500);
  ExpectModuleInfo(request);
}

// Failures that keep a device from becoming ready: each ends the device's
// sequence, fails its terminals with a report naming the device, and lets
// the terminal of the other device go on.
struct DeviceFault {
  const char* name;
  // Applied to the master before the service is initialized, so the fault is in place when the
  // first request goes out.
  std::function<void(EtherCatMaster&)> script;
  QbResult result;
  const char* report;
};

// GoogleTest finds this overload by the argument's namespace and prints the case's name instead of
// the raw bytes of the struct.
void PrintTo(const DeviceFault& fault, std::ostream* out) { *out << fault.name; }

class DeviceFaults : public EtherCatInfoServiceTest, public ::testing::WithParamInterface<DeviceFault> {};

// Two kinds of failure are told apart: sendResult refuses the request as it is sent, while code
// lets the send pass and puts the error into the answer. With never set, the send passes and no
// answer comes.
AdsScript Scripted(QbResult sendResult, uint32_t code = 0, bool never = false) {
  AdsScript script;
  script.sendResult = sendResult;
  script.code = code;
  script.neverAnswer = never;
  return script;
}

// Only device 1 is broken in the scripted cases. An ADS code in an answer comes back as a full
// result, so 0x0706 becomes 0x98110706. The one-byte count answer falls short of the 4 bytes asked
// for and gives QB_DEV_SIZE, and a status that stays at 2 ends as QB_DEV_PENDING with that last
// status in the report.
const DeviceFault kDeviceFaults[] = {
    {"DeviceObjectMissing", [](EtherCatMaster&) {}, QB_DEV_INVALIDOID, "looking up the device failed"},
    {"AmsAddressUnreadable", [](EtherCatMaster& m) { m.FailAmsAddress(kDevice1, QB_E_FAIL); }, QB_E_FAIL,
     "reading its AMS address failed"},
    {"CountSendFails",
     [](EtherCatMaster& m) {
       m.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, 0xF0200000, Scripted(QbAdsError(0x0748)));
     },
     QbAdsError(0x0748), "reading the module address count failed"},
    {"CountAnswersAnError",
     [](EtherCatMaster& m) {
       m.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, 0xF0200000, Scripted(QB_OK, 0x0706));
     },
     QbCode(0x98110706), "reading the module address count failed"},
    {"CountNeverAnswered",
     [](EtherCatMaster& m) {
       m.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, 0xF0200000, Scripted(QB_OK, 0, true));
     },
     QB_DEV_PENDING, "reading the module address count failed"},
    {"CountAnswerTooShort",
     [](EtherCatMaster& m) {
       AdsScript script;
       script.replaceData = true;
       script.data = {3};
       m.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, 0xF0200000, script);
     },
     QB_DEV_SIZE, "reading the module address count failed"},
    {"StatusReadFails",
     [](EtherCatMaster& m) {
       m.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, 0xF0020002, Scripted(QB_OK, 0x0719));
     },
     QbAdsError(0x0719), "reading the module detection status failed"},
    {"DetectionNeverFinishes", [](EtherCatMaster& m) { m.SetDetectionStatus(kDevice1, {2}); }, QB_DEV_PENDING,
     "the module detection did not finish (last status 2)"},
};

TEST_P(DeviceFaults, FailTheDeviceWithAReportAndMoveOn) {
  const DeviceFault& fault = GetParam();
  // This case's script is empty because its setup needs the fixture's AddTerminal, which a
  // function that gets only the master cannot call. The case is picked by name, so renaming it in
  // the table alone would break the test.
  if (std::string(fault.name) == "DeviceObjectMissing") {
    // The terminal's parent is no object at all.
    AddTerminal(0x03020009, "Orphan", 0x03010009, 7);
  }
  fault.script(master);
  InitService();
  // Twenty cycles keep the unanswered cases short, so that they give up well within the 500 polls
  // allowed.
  service.Queue().SetCycleLimit(20);
  const uint32_t failing = std::string(fault.name) == "DeviceObjectMissing" ? 0x03020009 : kTerminal1;
  const uint32_t failingDevice = failing == kTerminal1 ? kDevice1 : 0x03010009;
  TerminalRequest& broken = Queue(failing);
  // In the orphan case the same terminal is queued a second time as a separate request, so there
  // too two requests depend on the failing device.
  TerminalRequest& sameDevice = Queue(failing == kTerminal1 ? kTerminal2 : 0x03020009);
  TerminalRequest& otherDevice = Queue(kTerminal3);
  ASSERT_LT(PollUntilIdle(), 500);

  EXPECT_EQ(broken.Result(), fault.result) << std::hex << broken.Result();
  EXPECT_EQ(sameDevice.Result(), fault.result);
  ExpectNoModuleInfo(broken);
  ExpectModuleInfo(otherDevice);
  EXPECT_EQ(finished.terminals.size(), 3u);
  const EtherCatDeviceInfo* device = service.FindDeviceInfo(failingDevice);
  // The record of a failed device stays and can be looked up, even for a parent id that belongs to
  // no object.
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->HasFailed());

  const std::vector<std::string> traces = TraceTexts();
  // The name in the report is empty for the parent that does not exist, as there is no object to
  // take one from; the id still identifies it.
  const std::string deviceName = failing == kTerminal1 ? "'Device 1' (0x03010001)" : "'' (0x03010009)";
  EXPECT_TRUE(AnyTraceContains(traces, "EtherCAT device " + deviceName + ": " + fault.report))
      << Joined(traces);
  EXPECT_TRUE(AnyTraceContains(traces, failing == kTerminal1
                                           ? "Terminal 'Terminal 1' (0x03020001): its EtherCAT device"
                                           : "Terminal 'Orphan' (0x03020009): its EtherCAT device"));
}

// The case name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EtherCat, DeviceFaults, ::testing::ValuesIn(kDeviceFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Failures of one terminal: it finishes with the failure and a report
// naming it; the next terminal of the same device still gets its module
// information.
struct TerminalFault {
  const char* name;
  std::function<void(EtherCatMaster&)> script;
  QbResult result;
  const char* report;
};

void PrintTo(const TerminalFault& fault, std::ostream* out) { *out << fault.name; }

class TerminalFaults : public EtherCatInfoServiceTest, public ::testing::WithParamInterface<TerminalFault> {};

// Leaving reported at -1 lets the answer's length follow its bytes. Another value makes the answer
// claim a length that differs from the data it brings.
AdsScript Answering(std::vector<uint8_t> bytes, int64_t reported = -1) {
  AdsScript script;
  script.replaceData = true;
  script.data = std::move(bytes);
  script.reportedLength = reported;
  return script;
}

// The 22 bytes of a complete module answer, opening with a 16-bit 7 like the one QuietAds writes.
// The rest is filled with 0x5A and not zero, so that any byte wrongly copied into a request is
// caught by ExpectNoModuleInfo.
std::vector<uint8_t> FullModuleInfo() {
  std::vector<uint8_t> bytes(22, 0x5A);
  bytes[0] = 7;
  bytes[1] = 0;
  return bytes;
}

// All cases hit terminal 1, whose address 7 is at position 1 and whose module is therefore read at
// 0x90010100. The length must be exactly 22: 10 bytes are too few, and a claimed 30 is refused
// although 22 proper bytes came with it. Both give QB_DEV_SIZE.
const TerminalFault kTerminalFaults[] = {
    {"ModuleAddressUnreadable", [](EtherCatMaster& m) { m.FailModuleAddress(kTerminal1, QB_DEV_BUSY); },
     QB_DEV_BUSY, "Terminal 'Terminal 1' (0x03020001) could not be resolved. 98110708"},
    {"ModuleInfoSendFails",
     [](EtherCatMaster& m) {
       m.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, 0x90010100, Scripted(QbAdsError(0x0748)));
     },
     QbAdsError(0x0748),
     "Terminal 'Terminal 1' (0x03020001): reading the module information failed. 98110748"},
    {"ModuleInfoAnswersAnError",
     [](EtherCatMaster& m) {
       m.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, 0x90010100, Scripted(QB_OK, 0x0706));
     },
     QbCode(0x98110706), "reading the module information failed. 98110706"},
    {"ModuleInfoNeverAnswered",
     [](EtherCatMaster& m) {
       m.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, 0x90010100, Scripted(QB_OK, 0, true));
     },
     QB_DEV_PENDING, "reading the module information failed. 9811071E"},
    {"ModuleInfoAnsweredTooLate",
     [](EtherCatMaster& m) {
       AdsScript late;
       late.delay = 30;  // beyond the cycle limit: the next read must not take this answer
       m.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, 0x90010100, late);
     },
     QB_DEV_PENDING, "reading the module information failed. 9811071E"},
    {"ModuleInfoCutShort",
     [](EtherCatMaster& m) {
       std::vector<uint8_t> bytes = FullModuleInfo();
       bytes.resize(10);
       m.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, 0x90010100, Answering(bytes));
     },
     QB_DEV_SIZE, "reading the module information failed. 98110705"},
    {"ModuleInfoReportsMoreThanAsked",
     [](EtherCatMaster& m) {
       m.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, 0x90010100, Answering(FullModuleInfo(), 30));
     },
     QB_DEV_SIZE, "reading the module information failed. 98110705"},
};

TEST_P(TerminalFaults, FailTheTerminalWithAReportAndMoveOn) {
  const TerminalFault& fault = GetParam();
  fault.script(master);
  InitService();
  // Must stay below the delay of 30 in the late case; otherwise that answer would arrive in time
  // and the case would test nothing.
  service.Queue().SetCycleLimit(20);
  TerminalRequest& broken = Queue(kTerminal1);
  TerminalRequest& next = Queue(kTerminal2);
  ASSERT_LT(PollUntilIdle(), 500);
  EXPECT_EQ(broken.Result(), fault.result) << std::hex << broken.Result();
  ExpectNoModuleInfo(broken);
  // In the late case this also shows that the answer meant for terminal 1 was not taken for
  // terminal 2, whose values differ.
  ExpectModuleInfo(next);
  EXPECT_EQ(finished.terminals, (std::vector<uint32_t>{kTerminal1, kTerminal2}));
  const std::vector<std::string> traces = TraceTexts();
  ASSERT_FALSE(traces.empty());
  EXPECT_TRUE(AnyTraceContains(traces, fault.report)) << Joined(traces);
  // A terminal's failure does not send its device through the detection again; the next terminal
  // uses the device as it is.
  EXPECT_EQ(master.DetectionStarts(kDevice1), 1u);
}

INSTANTIATE_TEST_SUITE_P(EtherCat, TerminalFaults, ::testing::ValuesIn(kTerminalFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EtherCatInfoServiceTest, MissingTerminalDoesNotStarveTheNextOne) {
  // Without address 7 in the list, address 9 moves up from position 2 to position 1, so terminal
  // 2's module information has to be set there and is read at 0x90010100.
  master.SetModuleAddresses(kDevice1, {5, 9});
  SetModuleInfo(kDevice1, 1, kTerminal2);
  InitService();
  TerminalRequest& missing = Queue(kTerminal1);
  TerminalRequest& present = Queue(kTerminal2);
  ASSERT_LT(PollUntilIdle(), 500);
  EXPECT_EQ(missing.Result(), QB_DEV_NOTFOUND);
  ExpectNoModuleInfo(missing);
  ExpectModuleInfo(present);
  EXPECT_EQ(master.Requests().back().indexOffset, 0x90010100u);
  EXPECT_EQ(finished.terminals, (std::vector<uint32_t>{kTerminal1, kTerminal2}));
  EXPECT_TRUE(
      AnyTraceContains(TraceTexts(),
                       "Terminal 'Terminal 1' (0x03020001): module address 7 is not in the module address "
                       "list of EtherCAT device 'Device 1' (0x03010001)."));
}

TEST_F(EtherCatInfoServiceTest, TerminalWithoutComponentObjectOrIdentityIsNotResolved) {
  EtherCatTerminalSettings noComponent;
  noComponent.objectId = 0x03020007;
  noComponent.name = "No component";
  noComponent.deviceObjectId = kDevice1;
  noComponent.moduleAddress = 7;
  noComponent.offerComponentObject = false;
  // Copied from the first terminal, so the two differ in id, name and in which interface they
  // refuse.
  EtherCatTerminalSettings noIdentity = noComponent;
  noIdentity.objectId = 0x03020008;
  noIdentity.name = "No identity";
  noIdentity.offerComponentObject = true;
  noIdentity.offerIdentity = false;
  master.AddTerminal(noComponent);
  master.AddTerminal(noIdentity);
  InitService();
  TerminalRequest& first = Queue(0x03020007);
  TerminalRequest& second = Queue(0x03020008);
  TerminalRequest& unknown = Queue(0x03020099);
  ASSERT_LT(PollUntilIdle(), 500);
  EXPECT_EQ(first.Result(), QbDeviceError(0x1B));
  EXPECT_EQ(second.Result(), QB_E_NOINTERFACE);
  EXPECT_EQ(unknown.Result(), QB_DEV_INVALIDOID);
  // A terminal that cannot be resolved costs no bus traffic: its valid parent device 1 is not even
  // asked for its address count.
  EXPECT_TRUE(master.Requests().empty());
  EXPECT_TRUE(
      AnyTraceContains(TraceTexts(), "Terminal 'No identity' (0x03020008) could not be resolved. 80004002"));
}

// No CoE object has more than 255 entries: a larger count is refused before
// the list is read (5000 addresses would not even fit the read buffer), and
// the detection still runs.
TEST_F(EtherCatInfoServiceTest, AddressCountAboveWhatAnObjectHoldsIsNotRead) {
  // 256 is the smallest count refused. It is written low byte first as 0, 1, 0, 0, so code that
  // looked at the low byte alone would take it for zero.
  for (const uint16_t count : {uint16_t(256), uint16_t(5000)}) {
    SCOPED_TRACE(count);
    master.SetContent(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, 0xF0200000,
                      {uint8_t(count), uint8_t(count >> 8), 0, 0});
    master.ClearRequests();
    server.traces.Clear();
    // Each count needs a new service, because one that had already read device 1 would keep its
    // record and not ask again.
    EtherCatInfoService fresh;
    ASSERT_EQ(fresh.Init(&server, 0, kTaskId), QB_OK);
    TerminalRequest request(kTerminal1);
    fresh.QueueRequest(request);
    for (int i = 0; i < 100 && !request.IsFinished(); ++i) fresh.Poll();

    std::vector<uint32_t> offsets;
    for (const AdsRequestRecord& record : master.Requests()) offsets.push_back(record.indexOffset);
    // The list read at 0xF0200100 is absent, while the detection start and the status read still
    // follow. The list stays empty, so address 7 is not found and no module is read.
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0xF0200000, 0xF0020001, 0xF0020002}));
    EXPECT_EQ(request.Result(), QB_DEV_NOTFOUND);
    EXPECT_EQ(fresh.FindDeviceInfo(kDevice1)->moduleAddresses.Size(), 0u);
    EXPECT_TRUE(AnyTraceContains(TraceTexts(),
                                 "'Device 1' (0x03010001): reading the module address list failed. 98110705"))
        << Joined(TraceTexts());
  }
}

TEST_F(EtherCatInfoServiceTest, AddressListThatDisagreesWithItsCountIsNotTaken) {
  struct Case {
    std::vector<uint8_t> list;
    QbResult report;
  };
  // The count object still says 3, so the list should be 2 + 3 * 2 = 8 bytes long. The first list
  // has 6 bytes and fails on length; the second has 8 but opens with 2, so only the comparison of
  // the two counts catches it.
  const Case cases[] = {
      {{3, 0, 5, 0, 7, 0}, QB_DEV_SIZE},                // count 3, two addresses
      {{2, 0, 5, 0, 7, 0, 9, 0}, QB_DEV_INVALIDVALUE},  // leading count differs from 3
  };
  for (const Case& c : cases) {
    EtherCatInfoService fresh;
    ASSERT_EQ(fresh.Init(&server, 0, kTaskId), QB_OK);
    server.traces.Clear();
    AdsScript script = Answering(c.list);
    master.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, 0xF0200100, script);
    TerminalRequest request(kTerminal1);
    fresh.QueueRequest(request);
    for (int i = 0; i < 100 && !request.IsFinished(); ++i) fresh.Poll();
    // The bad list is reported for the device, yet the terminal ends with QB_DEV_NOTFOUND, since
    // the device goes on with an empty list.
    EXPECT_EQ(request.Result(), QB_DEV_NOTFOUND);
    EXPECT_EQ(fresh.FindDeviceInfo(kDevice1)->moduleAddresses.Size(), 0u);
    char expected[32];
    std::snprintf(expected, sizeof expected, "list failed. %X", unsigned(c.report));
    EXPECT_TRUE(AnyTraceContains(TraceTexts(), expected)) << expected;
  }
}

TEST_F(EtherCatInfoServiceTest, InitTakesThePortOrReportsWhyNot) {
  InitService();
  EXPECT_TRUE(service.Queue().IsAttached());
  EXPECT_EQ(service.Queue().GetOwner(), &service);

  EtherCatInfoService noTask;
  // An unknown task id is handed back as a result without a trace, whereas a refused port below is
  // also reported.
  EXPECT_EQ(noTask.Init(&server, 0, 0x02019999), QB_DEV_INVALIDOID);
  EXPECT_TRUE(TraceTexts().empty());

  master.FailPortRequest(QB_DEV_ACCESS);
  EtherCatInfoService noPort;
  EXPECT_EQ(noPort.Init(&server, 0, kTaskId), QB_DEV_ACCESS);
  EXPECT_EQ(TraceTexts(),
            (std::vector<std::string>{"EtherCatInfoService: Could not initialize ads service. 98110704"}));
  EXPECT_FALSE(noPort.Queue().IsAttached());
}

// The service lives in an inner block so that the counts can be compared before and after its
// destruction. One reference to the ADS interface is held while it lives and none afterwards.
TEST_F(EtherCatInfoServiceTest, ServiceGivesBackEveryReference) {
  {
    EtherCatInfoService scoped;
    ASSERT_EQ(scoped.Init(&server, 0, kTaskId), QB_OK);
    TerminalRequest request(kTerminal3);
    scoped.QueueRequest(request);
    for (int i = 0; i < 100 && !request.IsFinished(); ++i) scoped.Poll();
    ExpectModuleInfo(request);
    EXPECT_EQ(master.AdsReferences(), 1u);
  }
  EXPECT_EQ(master.AdsReferences(), 0u);
  for (uint32_t id : {kDevice2, kTerminal3}) EXPECT_EQ(master.References(id), 1u) << std::hex << id;
}

TEST_F(EtherCatInfoServiceTest, RequestDroppedWhilePendingIsForgotten) {
  InitService();
  {
    // The request leaves its block after four polls without any call that tells the service. If
    // the service still kept its address, the polls below would reach into a dead object.
    TerminalRequest dropped(kTerminal1);
    service.QueueRequest(dropped);
    for (int i = 0; i < 4; ++i) service.Poll();
  }
  TerminalRequest& kept = Queue(kTerminal2);
  ASSERT_LT(PollUntilIdle(), 500);
  ExpectModuleInfo(kept);
}

// Runs the service until nothing is pending or queued, with every poll
// inside an allocation scope; answers the allocations the polls made.
uint64_t AllocationsOfPollsUntilIdle(EtherCatInfoService& service) {
  uint64_t allocations = 0;
  bool idle = false;
  {
    // The scope surrounds just the polling and the idle check. The EXPECT stands after it, because
    // GoogleTest's own allocations would otherwise be counted as the service's.
    qbstandin::AllocationScope scope;
    for (int polls = 0; polls < 500 && !idle; ++polls) {
      service.Poll();
      idle = !service.HasPendingRequests() && service.Queue().Empty();
    }
    allocations = scope.Count();
  }
  EXPECT_TRUE(idle);
  return allocations;
}

// The poll runs in the line's task: the device records and their address
// lists were made when the terminals were queued.
TEST_F(EtherCatInfoServiceTest, PollAllocatesNothingThroughTheWholeSequence) {
  // Room for 26 requests, twice the 13 expected, so that surplus requests are recorded and show up
  // in the size check. Declared before the service, it is also destroyed after it.
  QuietAds ads(2 * std::size(kPlantSequence));
  ads.SetModuleAddresses(kNetId1, {5, 7, 9});
  ads.SetModuleAddresses(kNetId2, {1001});
  ads.SetDetectionStatus(kNetId1, {2, 2, 1});
  ads.SetDetectionStatus(kNetId2, {1});
  for (const auto& [netId, position, terminal] :
       {std::tuple{kNetId1, 1u, kTerminal1}, std::tuple{kNetId1, 2u, kTerminal2},
        std::tuple{kNetId2, 0u, kTerminal3}})
    ads.SetModuleInfo(netId, position, FirstValueOf(terminal), IdentityOf(terminal), SecondValueOf(terminal));
  // Has to come before Init, where the service obtains its ADS access from the task.
  task.SetAdsInterface(&ads);
  EtherCatInfoService quiet;
  ASSERT_EQ(quiet.Init(&server, 0, kTaskId), QB_OK);
  // Made without a callback, since NoteFinished appends to vectors and its allocations would fall
  // inside the counted polls.
  TerminalRequest first(kTerminal1);
  TerminalRequest second(kTerminal2);
  TerminalRequest third(kTerminal3);
  for (TerminalRequest* request : {&first, &second, &third}) quiet.QueueRequest(*request);

  EXPECT_EQ(AllocationsOfPollsUntilIdle(quiet), 0u);

  EXPECT_FALSE(ads.Overflowed());
  const std::vector<QuietAds::Request>& sent = ads.Requests();
  ASSERT_EQ(sent.size(), std::size(kPlantSequence));
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].netId, kPlantSequence[i].netId);
    EXPECT_EQ(sent[i].write, kPlantSequence[i].write);
    EXPECT_EQ(sent[i].indexOffset, kPlantSequence[i].indexOffset);
    EXPECT_EQ(sent[i].length, kPlantSequence[i].length);
  }
  EXPECT_EQ(quiet.DeviceCount(), 2u);
  ExpectModuleInfo(first);
  ExpectModuleInfo(second);
  ExpectModuleInfo(third);
  EXPECT_TRUE(TraceTexts().empty());
}

TEST_F(EtherCatInfoServiceTest, LongestAddressListFitsTheRoomMadeAtQueueing) {
  std::vector<uint16_t> addresses;
  // 254 fillers from 1000 to 1253 put terminal 1's address 7 last, so the whole list must be
  // stored and searched to find it.
  for (uint16_t i = 0; i < 254; ++i) addresses.push_back(uint16_t(1000 + i));
  addresses.push_back(7);  // terminal 1, at position 254
  QuietAds ads(16);
  ads.SetModuleAddresses(kNetId1, addresses);
  ads.SetDetectionStatus(kNetId1, {1});
  ads.SetModuleInfo(kNetId1, 254, FirstValueOf(kTerminal1), IdentityOf(kTerminal1),
                    SecondValueOf(kTerminal1));
  task.SetAdsInterface(&ads);
  EtherCatInfoService quiet;
  ASSERT_EQ(quiet.Init(&server, 0, kTaskId), QB_OK);
  TerminalRequest request(kTerminal1);
  quiet.QueueRequest(request);

  EXPECT_EQ(AllocationsOfPollsUntilIdle(quiet), 0u);

  const std::vector<QuietAds::Request>& sent = ads.Requests();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[1].indexOffset, 0xF0200100u);
  // 2 bytes of count and 255 addresses of 2 bytes make 512, the longest list that is read.
  // Position 254 is 0xFE, which gives object 0x90FE for the module.
  EXPECT_EQ(sent[1].length, 512u);
  EXPECT_EQ(sent[4].indexOffset, 0x90FE0100u);
  EXPECT_EQ(quiet.FindDeviceInfo(kDevice1)->moduleAddresses.Size(), 255u);
  ExpectModuleInfo(request);
}

// Memory that runs out while terminals are queued costs the terminal whose
// device then finds no record, with a report; a later queueing makes up
// the record.
TEST_F(EtherCatInfoServiceTest, NoRecordForANewDeviceFailsItsTerminal) {
  InitService();
  // Built before allocations start to fail, and without the Queue helper, whose own allocations
  // would fail first. Only QueueRequest runs while memory is out.
  TerminalRequest starved(kTerminal1, &NoteFinished, &finished);
  QbStandInFailAllocationsAfter(0);
  service.QueueRequest(starved);
  QbStandInFailAllocationsAfter(-1);
  ASSERT_LT(PollUntilIdle(), 500);
  EXPECT_EQ(starved.Result(), QB_DEV_NOMEMORY);
  EXPECT_TRUE(master.Requests().empty());
  EXPECT_EQ(service.DeviceCount(), 0u);
  EXPECT_TRUE(
      AnyTraceContains(TraceTexts(),
                       "Terminal 'Terminal 1' (0x03020001): its EtherCAT device 'Device 1' (0x03010001) "
                       "is not available. 9811070A"))
      << Joined(TraceTexts());

  // Terminal 2 has the same parent, device 1, so its success shows that the record is made on this
  // queueing and that the earlier failure was not kept.
  TerminalRequest& later = Queue(kTerminal2);
  ASSERT_LT(PollUntilIdle(), 500);
  ExpectModuleInfo(later);
  EXPECT_EQ(finished.terminals, (std::vector<uint32_t>{kTerminal1, kTerminal2}));
}

}  // namespace
