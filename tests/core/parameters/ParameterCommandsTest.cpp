// The commands: they act only in OP, report outside OP that they were
// ignored, and hand their answers on as the table gives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ParameterFixture.h"
#include "core/ProcessingUnitRegistry.h"

namespace coretest {
namespace {

// A detection whose answers the test sets.
class FakeDetection final : public MoverDetectionInterface {
 public:
  // Nothing to free, as the fake is a member of CommandFixture and goes with it.
  void Destroy(uint32_t) override {}
  // Counts first and then gives the set answer, so a test can tell a request that was refused from
  // one that was never made.
  QbResult RequestDetection() override {
    ++detectionRequests;
    return detectionAnswer;
  }
  QbResult RequestRedetection() override {
    ++redetectionRequests;
    return redetectionAnswer;
  }
  void ForwardArrive() override { ++arrivals; }
  void SetTrigger(uint32_t mode) override { trigger = mode; }
  // All detection values share one word, and the two flags below share one byte. A change made
  // through one of these pointers shows in the others of its group.
  uint32_t* GetValue(DetectionValue) override { return &value; }
  uint8_t* GetAllValidFlag() override { return &flag; }
  uint8_t* GetInputsCheckFailedFlag() override { return &flag; }
  double* GetMoverWidth() override { return &width; }
  void SetDumpTrigger(IDumpTrigger*) override {}
  void SetWaitLimit(uint32_t) override {}
  void SetMoverIdDetection(MoverIdDetectionInterface*) override {}
  void SetLogger(ObjectLogger*) override {}
  void Cycle() override {}
  void FinishIfFinalState() override {}
  void NotifyClient() override {}
  void SetEnabled(bool) override {}
  void CyclicMoverUpdate(uint32_t, SdkVector<MoverInterface*>*) override {}
  void SetSortOrder(uint32_t) override {}
  void SetParameter97(uint8_t) override {}
  void SetFrozenSupervision(bool) override {}
  void SetDetectionWindow(uint32_t, double) override {}
  void Initialize() override {}
  void RequestRedetectionState() override {}

  // The default is a refusal, which lets the detection start test show that the command does not
  // pass it on. Redetection accepts unless a test sets another answer.
  QbResult detectionAnswer = QB_DEV_INVALIDSTATE;
  QbResult redetectionAnswer = QB_OK;
  int detectionRequests = 0, redetectionRequests = 0, arrivals = 0;
  uint32_t trigger = 0, value = 0;
  uint8_t flag = 0;
  double width = 0;
};

// The base constructor has already wired the real detection. This body runs afterwards and puts
// the fake in its place, while the mover-ID detection and the teaching procedure stay the real
// ones.
struct CommandFixture : ParameterFixture {
  FakeDetection fake;
  CommandFixture() { parameters.SetNeighbours(&fake, &idDetection, &teaching); }
};

// The commands are written in this order, and the test below expects report i to name entry i.
const uint32_t kCommands[] = {0x03080228, 0x03080269, 0x03080270, 0x03080291,
                              0x030802B5, 0x00000098, 0x03080250, 0x00000044};

TEST(ParameterCommands, OutsideOpTheyAnswerZeroDoNothingAndSaySo) {
  for (uint32_t state : {QB_STATE_INIT, QB_STATE_PREOP, QB_STATE_SAFEOP}) {
    CommandFixture f;
    // The auxiliary task and the idle teaching procedure remove two reasons for a refusal that the
    // commands have in OP, so what is left to hold them back is the state.
    f.config.AuxTaskPresent = 1;
    f.startUpCounter = 2;
    f.teaching.SetStateForTest(TeachingProcedure::kStateIdle);
    // One buffer of the teaching request's size serves all commands, since their length plays no
    // part outside OP.
    std::vector<uint8_t> request(TeachingProcedure::kRequestSize, 0);
    for (uint32_t pid : kCommands) {
      EXPECT_EQ(f.parameters.Write(state, pid, static_cast<uint32_t>(request.size()), request.data()), QB_OK)
          << std::hex << pid;
    }
    // The counters only go up, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(f.fake.detectionRequests + f.fake.redetectionRequests + f.fake.arrivals, 0);
    EXPECT_EQ(f.teaching.PendingRequests(), 0u);
    EXPECT_EQ(*f.teaching.GetSaveFlag(), 0);
    EXPECT_EQ(f.dumpRequest.load(), 0);
    EXPECT_EQ(f.startUpCounter.load(), 2u);

    // This has to be an ASSERT, because the loop reads the reports by index.
    ASSERT_EQ(f.logger.reports.size(), std::size(kCommands));
    for (size_t i = 0; i < std::size(kCommands); ++i) {
      const Report& r = f.logger.reports[i];
      EXPECT_EQ(r.id, 15000u);
      EXPECT_EQ(r.kind, MessageKind::Debug);
      ASSERT_EQ(r.texts.size(), 1u);
      char id[16];
      // The report is expected to show the id with eight digits, so 0x98 is looked for as
      // "0x00000098".
      std::snprintf(id, sizeof id, "0x%08X", kCommands[i]);
      EXPECT_NE(r.texts[0].find(id), std::string::npos) << r.texts[0];
    }
  }
}

TEST(ParameterCommands, DetectionStartNeedsAnAuxiliaryTaskAndHidesTheRequestsAnswer) {
  CommandFixture f;
  // Without the auxiliary task the command itself refuses and the detection is not asked. The
  // second write does reach it, and only the request count shows that, since the detection's
  // refusal comes back as QB_OK.
  EXPECT_EQ(f.Write(QB_STATE_OP, 0x030802B5, uint32_t{1}), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(f.fake.detectionRequests, 0);
  f.config.AuxTaskPresent = 1;
  EXPECT_EQ(f.Write(QB_STATE_OP, 0x030802B5, uint32_t{1}), QB_OK);  // refused by the detection: still 0
  EXPECT_EQ(f.fake.detectionRequests, 1);
}

TEST(ParameterCommands, RedetectionStepsTheStartUpCounterBackOnlyWithoutAuxiliaryTask) {
  struct Case {
    bool aux;
    uint32_t counter;
    QbResult answer;
    QbResult result;
    uint32_t counterAfter;
  };
  // The counter steps back by one when the request is accepted and no auxiliary task is present,
  // so 3 becomes 2. With the task it stays at 2. A refused request hands its answer on and also
  // leaves the counter at 2.
  const Case cases[] = {
      {false, 1, QB_OK, QB_OK, 0},
      {false, 3, QB_OK, QB_OK, 2},
      {false, 0, QB_OK, QB_OK, 0},  // never below 0
      {true, 2, QB_OK, QB_OK, 2},
      {false, 2, QB_DEV_INVALIDSTATE, QB_DEV_INVALIDSTATE, 2},
  };
  for (const Case& c : cases) {
    CommandFixture f;
    f.config.AuxTaskPresent = c.aux;
    f.startUpCounter = c.counter;
    f.fake.redetectionAnswer = c.answer;
    EXPECT_EQ(f.Write(QB_STATE_OP, 0x00000098, uint32_t{1}), c.result);
    EXPECT_EQ(f.startUpCounter.load(), c.counterAfter) << c.aux << " " << c.counter;
  }
}

TEST(ParameterCommands, ArriveAndDumpRequest) {
  CommandFixture f;
  EXPECT_EQ(f.Write(QB_STATE_OP, 0x03080250, uint32_t{1}), QB_OK);
  EXPECT_EQ(f.fake.arrivals, 1);
  // The command raises the flag whose address the parameters received when they were constructed.
  EXPECT_EQ(f.Write(QB_STATE_OP, 0x00000044, uint32_t{1}), QB_OK);
  EXPECT_EQ(f.dumpRequest.load(), 1);
}

TEST(ParameterCommands, TeachingRequestsPassTheProceduresAnswer) {
  CommandFixture f;
  std::vector<uint8_t> request(TeachingProcedure::kRequestSize, 0);
  request[4] = '1';
  // Not yet through its start-up check: refused by the procedure.
  EXPECT_EQ(f.parameters.Write(QB_STATE_OP, 0x03080228, 1028, request.data()), QB_DEV_INVALIDSTATE);
  f.teaching.SetStateForTest(TeachingProcedure::kStateIdle);
  // Only the full 1028 bytes are accepted. The short request leaves nothing waiting, or the next
  // write would be answered with QB_DEV_BUSY.
  EXPECT_EQ(f.parameters.Write(QB_STATE_OP, 0x03080228, 1024, request.data()), QB_DEV_SIZE);
  EXPECT_EQ(f.parameters.Write(QB_STATE_OP, 0x03080228, 1028, request.data()), QB_OK);
  // The id that was written chooses the mode. The limit is 4000 although the request is zero apart
  // from its one character.
  EXPECT_EQ(f.teaching.Mode(), TeachingProcedure::kStandstill);
  EXPECT_EQ(f.teaching.Limit(), 4000u);
  EXPECT_EQ(f.parameters.Write(QB_STATE_OP, 0x03080269, 1028, request.data()), QB_DEV_BUSY);  // one waits
  EXPECT_EQ(f.Write(QB_STATE_OP, 0x03080270, uint32_t{0}), QB_DEV_INVALIDSTATE);  // no movement run
  EXPECT_EQ(f.Write(QB_STATE_OP, 0x03080291, uint32_t{0}), QB_DEV_INVALIDSTATE);  // no file loaded
  // This id reads 0 on a fresh unit and 1 after the accepted request.
  EXPECT_EQ(f.ReadAs<uint8_t>(QB_STATE_OP, 0x0308022B), 1);
}

TEST(ParameterCommands, TheModuleWideValueIsWrittenInAnyStateWithFourBytes) {
  CommandFixture f;
  // The value lives outside the fixture and would carry over into other tests, so it is set to 0
  // at the start and again at the end.
  ModuleWideParameter41() = 0;
  EXPECT_EQ(f.Write(QB_STATE_INIT, 0x00000041, uint32_t{0x1234}), QB_OK);
  EXPECT_EQ(ModuleWideParameter41(), 0x1234u);
  EXPECT_EQ(f.Write(QB_STATE_OP, 0x00000041, uint16_t{7}), QB_OK);  // other sizes do nothing
  EXPECT_EQ(ModuleWideParameter41(), 0x1234u);
  EXPECT_EQ(f.Write(QB_STATE_PREOP, 0x00000041, uint32_t{9}), QB_OK);
  EXPECT_EQ(ModuleWideParameter41(), 9u);
  std::vector<uint8_t> out;
  // The id can be written but not read.
  EXPECT_EQ(f.Read(QB_STATE_OP, 0x00000041, out, 4), QB_DEV_UNKNOWNPARA);
  EXPECT_TRUE(f.logger.reports.empty());  // not a command of OP
  ModuleWideParameter41() = 0;
}

}  // namespace
}  // namespace coretest
