/*
 * Drives the ADS request queue cycle by cycle against a simulated EtherCAT master and checks what
 * is sent, when it completes and with which result. The fixture attaches the queue to the master's
 * ADS interface; a test prepares requests, enqueues them and calls Cycle(), and the completion
 * Record() copies result and bytes into the Outcome given as context. Scripts placed on the master
 * before the send shape one answer: its code, delay, data or absence. An undisturbed request takes
 * two cycles, one to send and one to collect the answer, and the cycle counts expected below build
 * on that. The later tests take requests out of flight and check that a late answer never reaches
 * another request.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EtherCatSetup.h"
#include "framework/ethercat/AdsRequestQueue.h"

using namespace QbIoKyr;
using namespace ecattest;

namespace {

constexpr uint32_t kProbeOffset = 0x80000100u;  // some CoE object, complete access

// Filled by Record() through the request's context pointer, so it has to stay alive for as long as
// the request can still complete.
struct Outcome {
  int calls = 0;
  // This is also the result of a request ended by the cycle limit, so a test for that has to check
  // calls as well.
  QbResult result = QB_DEV_PENDING;
  std::vector<uint8_t> bytes;  // what the buffer held at the completion
  bool resetOnce = false;
};

void Record(AdsRequestQueue&, AdsRequest& request, QbResult result) {
  Outcome& outcome = *static_cast<Outcome*>(request.context);
  ++outcome.calls;
  outcome.result = result;
  const uint8_t* data = static_cast<const uint8_t*>(request.data);
  // The bytes are copied during the completion, before a Reset() can put the request to use again.
  // Without data the range is empty, whatever the length says.
  outcome.bytes.assign(data, data + (data ? request.length : 0));
  if (outcome.resetOnce) {
    // Cleared before the reset, so that the second completion lets the request finish.
    outcome.resetOnce = false;
    request.Reset();
  }
}

class AdsRequestQueueTest : public EtherCatPlant {
 protected:
  void SetUp() override {
    // The device must be known to the master before requests are addressed to its net id.
    master.AddDevice({kDevice1, "Device 1", kNetId1});
    ASSERT_EQ(queue.Attach(master.Ads()), QB_OK);
  }

  void PrepareRead(AdsReadRequest& read, Outcome& outcome, uint32_t length) {
    AmsAddr target;
    target.Build(kNetId1.data(), kDevicePort);
    read.Prepare(target, QB_ADSIGRP_COE_SDO, kProbeOffset, length, &Record, &outcome);
  }

  // Cycles until the queue is empty; answers the cycles taken (limit + 1
  // when it did not empty).
  int CycleUntilEmpty(int limit = 100) {
    // The cycle that empties the queue is counted, so a request that is refused without a send
    // answers 1.
    for (int cycles = 1; cycles <= limit; ++cycles) {
      queue.Cycle();
      if (queue.Empty()) return cycles;
    }
    return limit + 1;
  }

  AdsRequestQueue queue;
};

TEST(AdsAnswerResult, MapsEveryAnswerCodeOfSixteenBitsToTheDeviceRange) {
  EXPECT_EQ(AdsRequestQueue::AnswerResult(0), QB_OK);
  // Starts at 1 because 0 is success. ASSERT stops at the first wrong code instead of reporting
  // thousands.
  for (uint32_t code = 1; code <= 0xFFFF; ++code)
    ASSERT_EQ(AdsRequestQueue::AnswerResult(code), QbAdsError(code)) << std::hex << code;
}

TEST_F(AdsRequestQueueTest, AnswerCodesReachTheCompletionAsDeviceResults) {
  // The last two codes have bit 15 set and must not be sign-extended: 0xFFFF has to give
  // 0x9811FFFF.
  for (uint32_t code : {0x0001u, 0x0706u, 0x0745u, 0x8000u, 0xFFFFu}) {
    AdsScript script;
    script.code = code;
    // A script serves a single request, so it is placed anew for each code.
    master.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, kProbeOffset, script);
    AdsReadRequest read;
    Outcome outcome;
    PrepareRead(read, outcome, 4);
    queue.Enqueue(read);
    EXPECT_EQ(CycleUntilEmpty(), 2);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.result, QbCode(0x98110000u + code)) << std::hex << code;
    EXPECT_EQ(read.answerResult, outcome.result);
  }
  // Each answer was collected by its own request, and none is left for a later one.
  EXPECT_EQ(master.AnswersOutstanding(), 0u);
}

TEST_F(AdsRequestQueueTest, ReadBufferServesUpToItsSizeOnly) {
  EXPECT_NE(queue.AcquireBuffer(AdsRequestQueue::kReadBufferSize), nullptr);
  EXPECT_EQ(queue.AcquireBuffer(AdsRequestQueue::kReadBufferSize + 1), nullptr);
}

TEST_F(AdsRequestQueueTest, ReadLongerThanTheBufferIsRefusedWithoutBeingSent) {
  AdsReadRequest read;
  Outcome outcome;
  PrepareRead(read, outcome, AdsRequestQueue::kReadBufferSize + 1);
  queue.Enqueue(read);
  // One cycle is enough because the length is checked before the send and there is no answer to
  // wait for.
  EXPECT_EQ(CycleUntilEmpty(), 1);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.result, QB_DEV_SIZE);
  EXPECT_TRUE(master.Requests().empty());
  // A refused request does not use up a number of the counter.
  EXPECT_EQ(queue.RequestCounter(), 0);
}

TEST_F(AdsRequestQueueTest, FailedSendFinishesAtOnceAndFreesTheQueue) {
  AdsScript script;
  script.sendResult = QbAdsError(0x0748);
  master.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, kProbeOffset, script);
  AdsReadRequest failing, next;
  Outcome failed, answered;
  PrepareRead(failing, failed, 4);
  PrepareRead(next, answered, 4);
  master.SetContent(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, kProbeOffset, {1, 2, 3, 4});
  queue.Enqueue(failing);
  queue.Enqueue(next);
  // The failed send completes the first request within the same cycle, as no answer can follow.
  queue.Cycle();
  EXPECT_EQ(failed.calls, 1);
  EXPECT_EQ(failed.result, QbAdsError(0x0748));
  EXPECT_EQ(failing.sendResult, QbAdsError(0x0748));
  EXPECT_TRUE(failing.IsDone());
  // Two full cycles for the second request: the cycle with the failed send did not send it as
  // well.
  EXPECT_EQ(CycleUntilEmpty(), 2);
  EXPECT_EQ(answered.result, QB_OK);
  EXPECT_EQ(answered.bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(AdsRequestQueueTest, OneRequestInFlightWhileAnAnswerIsLate) {
  AdsScript late;
  late.delay = 5;
  master.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, kProbeOffset, late);
  master.SetContent(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, kProbeOffset, {9, 8});
  AdsReadRequest first, second;
  Outcome a, b;
  PrepareRead(first, a, 2);
  PrepareRead(second, b, 2);
  queue.Enqueue(first);
  queue.Enqueue(second);
  // The request goes out in the first cycle. Without delay its answer would be taken in the
  // second; a delay of 5 moves that to the seventh, so six cycles pass without a completion.
  for (int i = 0; i < 6; ++i) queue.Cycle();
  EXPECT_EQ(master.Requests().size(), 1u);
  EXPECT_EQ(a.calls, 0);
  queue.Cycle();
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.bytes, (std::vector<uint8_t>{9, 8}));
  // The cycle that completed the first request did not send the second, which therefore still
  // needs both of its cycles.
  EXPECT_EQ(CycleUntilEmpty(), 2);
  const std::vector<AdsRequestRecord> sent = master.Requests();
  ASSERT_EQ(sent.size(), 2u);
  // The invoke ids count up with each send, so an answer can be told from that of another request.
  EXPECT_EQ(sent[0].invokeId, 1u);
  EXPECT_EQ(sent[1].invokeId, 2u);
  EXPECT_EQ(sent[1].port, queue.Port());
}

TEST_F(AdsRequestQueueTest, RequestWithoutAnswerEndsAtTheCycleLimit) {
  AdsScript lost;
  lost.neverAnswer = true;
  master.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, kProbeOffset, lost);
  queue.SetCycleLimit(8);
  AdsReadRequest read;
  Outcome outcome;
  PrepareRead(read, outcome, 4);
  queue.Enqueue(read);
  // The cycle of the send counts towards the limit, so the request ends in the eighth cycle and
  // not in the ninth.
  EXPECT_EQ(CycleUntilEmpty(), 8);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.result, QB_DEV_PENDING);
}

TEST_F(AdsRequestQueueTest, ResetRequestIsSentAgainButStillEndsAtTheCycleLimit) {
  master.SetContent(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, kProbeOffset, {2});
  AdsReadRequest again;
  Outcome outcome;
  outcome.resetOnce = true;
  PrepareRead(again, outcome, 1);
  queue.Enqueue(again);
  // Two rounds of send and answer. The reset request stays in the queue, and nobody enqueues it
  // again.
  EXPECT_EQ(CycleUntilEmpty(), 4);
  EXPECT_EQ(master.Requests().size(), 2u);
  EXPECT_EQ(outcome.calls, 2);

  // A completion that resets every time is ended by the limit.
  struct Forever {
    static void Completion(AdsRequestQueue&, AdsRequest& request, QbResult result) {
      *static_cast<QbResult*>(request.context) = result;
      // Resets on each call, even on the one that reports the end by the limit.
      request.Reset();
    }
  };
  // Starts with a value other than the one expected, so QB_DEV_PENDING must come from the
  // completion.
  QbResult last = QB_OK;
  AmsAddr target;
  target.Build(kNetId1.data(), kDevicePort);
  again.Prepare(target, QB_ADSIGRP_COE_SDO, kProbeOffset, 1, &Forever::Completion, &last);
  queue.SetCycleLimit(11);
  queue.Enqueue(again);
  // Rounds of two cycles complete in cycles 2, 4, 6, 8 and 10. The eleventh reaches the limit,
  // which a reset therefore does not start anew.
  EXPECT_EQ(CycleUntilEmpty(), 11);
  EXPECT_EQ(last, QB_DEV_PENDING);
  // The completion called Reset() once more at the end, and the request is done all the same;
  // otherwise the queue would never empty.
  EXPECT_TRUE(again.IsDone());
}

TEST_F(AdsRequestQueueTest, OversizedAndShortAnswersStayInsideTheBuffer) {
  // The ADS layer reports more than was asked: the read fails and the
  // completion sees no more than the bytes asked for.
  AdsScript oversized;
  oversized.replaceData = true;
  oversized.data = {1, 2, 3, 4, 5, 6};
  master.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, kProbeOffset, oversized);
  AdsReadRequest read;
  Outcome outcome;
  PrepareRead(read, outcome, 4);
  queue.Enqueue(read);
  CycleUntilEmpty();
  EXPECT_EQ(outcome.result, QB_DEV_SIZE);
  // The length stays at the 4 bytes asked for, although 6 were reported. Record() copies by this
  // length, so it bounds what a completion reads.
  EXPECT_EQ(read.length, 4u);

  // A short answer succeeds with the length received.
  AdsScript shortAnswer;
  shortAnswer.replaceData = true;
  shortAnswer.data = {7, 7};
  master.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, kProbeOffset, shortAnswer);
  Outcome second;
  PrepareRead(read, second, 4);
  queue.Enqueue(read);
  CycleUntilEmpty();
  EXPECT_EQ(second.result, QB_OK);
  // Two bytes and not four: the queue has lowered request.length to what arrived. A request used
  // again needs its length set again, which Prepare() does.
  EXPECT_EQ(second.bytes, (std::vector<uint8_t>{7, 7}));
}

TEST_F(AdsRequestQueueTest, WriteSendsItsPayloadAndFrontRequestsGoFirst) {
  uint16_t payload = 0x0201;
  AdsWriteRequest write;
  AdsReadRequest read;
  Outcome wrote, readOutcome;
  AmsAddr target;
  target.Build(kNetId1.data(), kDevicePort);
  write.Prepare(target, QB_ADSIGRP_COE_SDO, 0x80010001u, sizeof payload, &Record, &wrote);
  write.SetPayload(&payload);
  PrepareRead(read, readOutcome, 4);
  queue.Enqueue(read);
  // The read has not been sent yet, so the write can still overtake it.
  queue.EnqueueFront(write);
  queue.Enqueue(write);  // already queued: stays at the front
  CycleUntilEmpty();
  const std::vector<AdsRequestRecord> sent = master.Requests();
  // Two sends for three enqueue calls: enqueuing a request twice does not send it twice.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].write);
  // The value 0x0201 travels with its low byte first.
  EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{0x01, 0x02}));
  EXPECT_FALSE(sent[1].write);
  EXPECT_EQ(wrote.calls, 1);
  EXPECT_EQ(wrote.result, QB_OK);
}

TEST_F(AdsRequestQueueTest, RequestDroppedWhileQueuedLeavesTheQueue) {
  {
    AdsReadRequest dropped;
    Outcome outcome;
    PrepareRead(dropped, outcome, 4);
    queue.Enqueue(dropped);
  }
  // The destructor took the request out of the queue, which would otherwise hold a pointer to a
  // dead object.
  EXPECT_TRUE(queue.Empty());
  queue.Cycle();
  EXPECT_TRUE(master.Requests().empty());
}

// A read in flight that its owner stops waiting for still has an answer on
// the way; the next request must get its own answer, never that one.
enum class LeaveFlight { Destroyed, PreparedAnew, Reset };

// One parameter of the suite below; the name becomes part of the test name.
struct LeaveFlightCase {
  const char* name;
  LeaveFlight how;
};

// GoogleTest finds this overload by argument lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const LeaveFlightCase& flight, std::ostream* out) { *out << flight.name; }

class AdsRequestLeavingFlight : public AdsRequestQueueTest,
                                public ::testing::WithParamInterface<LeaveFlightCase> {};

// Each way of leaving flight must end alike: the late answer is dropped, the next request gets its
// own data, and the owner that left is never called.
TEST_P(AdsRequestLeavingFlight, LateAnswerIsDroppedBeforeTheNextSend) {
  constexpr uint32_t kOtherOffset = 0x80010100u;
  master.SetContent(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, kProbeOffset, {1, 2, 3, 4});
  master.SetContent(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, kOtherOffset, {9, 9, 9, 9});
  // The first answer is slow and unlike every later one.
  AdsScript slow;
  slow.replaceData = true;
  // Bytes found nowhere else in the test, so an answer given to the wrong request shows in the
  // comparison.
  slow.data = {6, 6, 6, 6};
  slow.delay = 3;
  master.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, kProbeOffset, slow);

  // Held by pointer, so that the request can be destroyed while it is in flight.
  auto first = std::make_unique<AdsReadRequest>();
  Outcome firstOutcome;
  PrepareRead(*first, firstOutcome, 4);
  queue.Enqueue(*first);
  queue.Cycle();
  ASSERT_EQ(queue.InFlight(), first.get());

  AdsReadRequest* next = nullptr;
  AdsReadRequest other;
  Outcome outcome;
  std::vector<uint8_t> expected;
  switch (GetParam().how) {
    case LeaveFlight::Destroyed: {
      first.reset();
      AmsAddr target;
      target.Build(kNetId1.data(), kDevicePort);
      other.Prepare(target, QB_ADSIGRP_COE_SDO, kOtherOffset, 4, &Record, &outcome);
      // A different object takes over here, so it must be enqueued. In the other two cases the
      // same request keeps its place in the queue and is sent again without that.
      queue.Enqueue(other);
      next = &other;
      expected = {9, 9, 9, 9};
      break;
    }
    case LeaveFlight::PreparedAnew: {
      AmsAddr target;
      target.Build(kNetId1.data(), kDevicePort);
      first->Prepare(target, QB_ADSIGRP_COE_SDO, kOtherOffset, 4, &Record, &outcome);
      next = first.get();
      expected = {9, 9, 9, 9};
      break;
    }
    case LeaveFlight::Reset:
      // The context is exchanged first, so that a completion after the reset lands in outcome and
      // firstOutcome can show that the first send was never reported.
      first->context = &outcome;
      first->Reset();
      next = first.get();
      // The slow script was used up by the first send, so the second read of the same offset gets
      // the stored content.
      expected = {1, 2, 3, 4};
      break;
  }
  EXPECT_EQ(queue.InFlight(), nullptr);
  // Nothing is in flight from the requests' point of view, yet the queue remembers the open answer
  // and holds back the next send until it is in or the limit has passed.
  EXPECT_TRUE(queue.IsLateAnswerOwed());
  EXPECT_LT(CycleUntilEmpty(), 100);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.result, QB_OK);
  EXPECT_EQ(outcome.bytes, expected);
  EXPECT_TRUE(next->IsDone());
  EXPECT_EQ(firstOutcome.calls, 0);
  EXPECT_EQ(master.Requests().size(), 2u);
  EXPECT_EQ(master.AnswersOutstanding(), 0u);
  // The streamed part is evaluated only if the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(master.ProtocolFaults().empty()) << master.ProtocolFaults().front();
  EXPECT_FALSE(queue.IsLateAnswerOwed());
}

INSTANTIATE_TEST_SUITE_P(EtherCat, AdsRequestLeavingFlight,
                         ::testing::Values(LeaveFlightCase{"Destroyed", LeaveFlight::Destroyed},
                                           LeaveFlightCase{"PreparedAnew", LeaveFlight::PreparedAnew},
                                           LeaveFlightCase{"Reset", LeaveFlight::Reset}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdsRequestQueueTest, RequestPutInFrontWaitsForTheAnswerInFlight) {
  constexpr uint32_t kOtherOffset = 0x80010100u;
  master.SetContent(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, kProbeOffset, {1, 2});
  master.SetContent(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, kOtherOffset, {3, 4});
  AdsScript slow;
  slow.delay = 2;
  master.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, kProbeOffset, slow);
  AdsReadRequest sent, urgent;
  Outcome sentOutcome, urgentOutcome;
  PrepareRead(sent, sentOutcome, 2);
  AmsAddr target;
  target.Build(kNetId1.data(), kDevicePort);
  urgent.Prepare(target, QB_ADSIGRP_COE_SDO, kOtherOffset, 2, &Record, &urgentOutcome);
  queue.Enqueue(sent);
  queue.Cycle();
  // The first request is already sent and awaits its answer. Moving ahead of it must not hand that
  // answer to the urgent one, so the two contents differ.
  queue.EnqueueFront(urgent);
  EXPECT_LT(CycleUntilEmpty(), 100);
  EXPECT_EQ(sentOutcome.bytes, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(urgentOutcome.bytes, (std::vector<uint8_t>{3, 4}));
  const std::vector<AdsRequestRecord> requests = master.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The urgent request went out second, after the answer in flight had been taken.
  EXPECT_EQ(requests[1].indexOffset, kOtherOffset);
  EXPECT_TRUE(master.ProtocolFaults().empty());
}

TEST_F(AdsRequestQueueTest, AnswerLostAfterItsRequestWasDestroyedHoldsTheQueueForOneLimit) {
  AdsScript lost;
  lost.neverAnswer = true;
  master.Script(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, kProbeOffset, lost);
  master.SetContent(kDevice1, kDevicePort, QB_ADSIGRP_COE_SDO, kProbeOffset, {5, 5, 5, 5});
  queue.SetCycleLimit(5);
  auto first = std::make_unique<AdsReadRequest>();
  Outcome firstOutcome, waitingOutcome;
  PrepareRead(*first, firstOutcome, 4);
  queue.Enqueue(*first);
  queue.Cycle();
  first.reset();
  AdsReadRequest waiting;
  PrepareRead(waiting, waitingOutcome, 4);
  queue.Enqueue(waiting);
  // With the cycle of the send these make five, the limit set above, and the queue still waits for
  // the lost answer.
  for (int i = 0; i < 4; ++i) queue.Cycle();
  EXPECT_EQ(master.Requests().size(), 1u);
  EXPECT_TRUE(queue.IsLateAnswerOwed());
  // Then the queue stops waiting and sends the next request.
  EXPECT_EQ(CycleUntilEmpty(), 2);
  EXPECT_EQ(waitingOutcome.result, QB_OK);
  EXPECT_EQ(waitingOutcome.bytes, (std::vector<uint8_t>{5, 5, 5, 5}));
  EXPECT_EQ(firstOutcome.calls, 0);
  EXPECT_TRUE(master.ProtocolFaults().empty());
}

// Without an interface a request still completes within one cycle, so its owner learns of the
// failure and the queue does not fill up.
TEST_F(AdsRequestQueueTest, WithoutAnInterfaceRequestsFailAsNotBound) {
  AdsRequestQueue unbound;
  AdsReadRequest read;
  Outcome outcome;
  PrepareRead(read, outcome, 4);
  unbound.Enqueue(read);
  unbound.Cycle();
  EXPECT_EQ(outcome.result, QB_DEV_NOTBOUND);
  EXPECT_TRUE(unbound.Empty());
}

TEST_F(AdsRequestQueueTest, HoldsOneReferenceToTheInterfaceUntilDetached) {
  EXPECT_EQ(master.AdsReferences(), 1u);
  queue.Detach();
  EXPECT_EQ(master.AdsReferences(), 0u);
  // Attach() asks the interface for a port. When that fails, it must give back the reference it
  // took, or the count below would stay at 1.
  master.FailPortRequest(QB_DEV_ACCESS);
  EXPECT_EQ(queue.Attach(master.Ads()), QB_DEV_ACCESS);
  EXPECT_FALSE(queue.IsAttached());
  EXPECT_EQ(master.AdsReferences(), 0u);
}

}  // namespace
