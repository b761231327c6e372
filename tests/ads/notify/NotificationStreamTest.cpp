// The notification run of the cycle: the stream the client receives, byte by
// byte, for each way a packet leaves (a maximum delay passed, a read failed,
// the buffer is full), the back-off on refused notifications, the flush
// after a full download, and what the run allocates.
#include <gtest/gtest.h>

#include "NotifyFixture.h"
#include "qb/AllocationCounter.h"

namespace adsnotifytest {
namespace {

using adsservertest::kDint;
using adsservertest::kInt;

// 1 ms cycles.
inline constexpr uint64_t kCycle = 10000;

// Drives the notification run in steps of one cycle and plays the client's side of the back-off.
// Time stands still unless Step or RunCycles moves it, so a test can place a download or a refusal
// exactly between two runs.
class Stream : public NotifyFixture {
 protected:
  void Step() { now += kCycle; }
  // Moves the time before each run, so now is the time of the last run when this returns. The
  // packets of all runs come back in one flat list; a test that must know which run sent a packet
  // calls this with 1.
  std::vector<Packet> RunCycles(uint32_t cycles) {
    std::vector<Packet> packets;
    for (uint32_t i = 0; i < cycles; ++i) {
      Step();
      for (const Delivered& d : Run()) packets.push_back(ParseNotification(d));
    }
    return packets;
  }
  // A device-notification confirmation from the client carrying an error.
  void Refuse(uint32_t error) {
    // The error travels in the AMS header and the confirmation has no data. An ASSERT in a helper
    // returns from the helper alone, so the calling test goes on after a failure here.
    ASSERT_EQ(client.Send(serverAddress, kAdsCommandDeviceNotification, routertest::kResponse, 0, nullptr, 0, error),
              QB_OK);
    // The router delivers on its own thread. Without this wait the caller could look at the delay
    // factor or the client count before the server has handled the confirmation.
    ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
  }
};

// Copies the value in the machine's own byte order, which is the order the stamp time is compared
// in.
Data U64Bytes(uint64_t v) {
  Data d(8);
  std::memcpy(d.data(), &v, 8);
  return d;
}
Data Concat(std::initializer_list<Data> parts) {
  Data out;
  for (const Data& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(Stream, CycleAndDelayZeroSendOneStampPerRunByteByByte) {
  SetDint(0x0A0B0C0D);
  const Added w = AddSymbol(kDint, 4, kAdsTransCyclic, 0, 0);
  ASSERT_EQ(w.result, 0u);
  const std::vector<Delivered> sent = Run();
  EXPECT_EQ(lastRun, 0u);
  ASSERT_EQ(sent.size(), 1u);
  const Delivered& d = sent[0];
  // Eight bytes are a whole AMS address: six of net id and two of port.
  EXPECT_EQ(std::memcmp(&d.header.target, &client.Address(), 8), 0);
  EXPECT_EQ(std::memcmp(&d.header.source, &serverAddress, 8), 0);
  EXPECT_EQ(d.header.commandId, 8u);
  EXPECT_EQ(d.header.stateFlags, 4u);
  EXPECT_EQ(d.header.errorCode, 0u);
  EXPECT_EQ(d.header.invokeId, 0u);
  // Length word, stamp count, stamp header (time 8, sample count 4), sample header (handle 4, size
  // 4) and the value: 32 bytes.
  EXPECT_EQ(d.header.dataLength, 4u + 4 + 12 + 8 + 4);
  // The leading length word does not count itself, so it holds 28 where the header's data length
  // is 32. After it come one stamp, its time, one sample, the handle, the size 4 and the value.
  const Data expected =
      Concat({Words({4 + 12 + 8 + 4, 1}), U64Bytes(now), Words({1, w.handle, 4}), DintBytes(0x0A0B0C0D)});
  EXPECT_EQ(d.data, expected);

  for (int i = 0; i < 3; ++i) {
    Step();
    SetDint(i);
    const std::vector<Delivered> next = Run();
    ASSERT_EQ(next.size(), 1u);
    const Packet p = ParseNotification(next[0]);
    EXPECT_EQ(p.invokeId, 0u) << "the first packet of its run";
    ASSERT_EQ(p.stamps.size(), 1u);
    EXPECT_EQ(p.stamps[0].time, now);
    ASSERT_EQ(p.stamps[0].samples.size(), 1u);
    EXPECT_EQ(p.stamps[0].samples[0].bytes, DintBytes(i));
  }
}

TEST_F(Stream, TenMillisecondCycleAndHundredMillisecondDelayGiveTenStampsAPacket) {
  // The maximum delay comes before the cycle time, both in units of 100 ns. With runs every 10000
  // units, a cycle of 100000 samples in each tenth run, and a delay of 1000000 covers ten samples.
  const Added w = AddSymbol(kDint, 4, kAdsTransCyclic, 1000000, 100000);
  ASSERT_EQ(w.result, 0u);
  const std::vector<Packet> packets = RunCycles(2500);
  ASSERT_GE(packets.size(), 2u);
  for (const Packet& p : packets) {
    EXPECT_EQ(p.invokeId, 0u);
    ASSERT_EQ(p.stamps.size(), 10u);
    for (size_t s = 0; s < p.stamps.size(); ++s) {
      ASSERT_EQ(p.stamps[s].samples.size(), 1u);
      EXPECT_EQ(p.stamps[s].samples[0].handle, w.handle);
      if (s > 0) EXPECT_EQ(p.stamps[s].time - p.stamps[s - 1].time, 100000u);
    }
  }
  // Ten stamps of 100000 each: the second packet starts where the first one ended, so no sample is
  // lost or repeated at the border between them.
  EXPECT_EQ(packets[1].stamps[0].time - packets[0].stamps[0].time, 1000000u);
}

TEST_F(Stream, AnOnChangeWatchSendsItsFirstValueOnceAndThenOnlyChanges) {
  SetDint(77);
  const Added w = AddSymbol(kDint, 4, kAdsTransOnChange, 0, 0);
  ASSERT_EQ(w.result, 0u);
  std::vector<Packet> packets = RunCycles(1);
  ASSERT_EQ(packets.size(), 1u) << "the first run reports the value, whatever it is";
  ASSERT_EQ(packets[0].stamps.size(), 1u);
  EXPECT_EQ(packets[0].stamps[0].samples[0].bytes, DintBytes(77));
  EXPECT_TRUE(RunCycles(20).empty()) << "an unchanged value sends nothing";
  SetDint(78);
  // The change is sampled in the next run and leaves with the one after.
  packets = RunCycles(2);
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_EQ(packets[0].stamps.size(), 1u);
  // RunCycles(2) leaves now at the second run, so now - kCycle is the first, in which 78 was read.
  // A stamp carries the time of sampling, not that of sending.
  EXPECT_EQ(packets[0].stamps[0].time, now - kCycle);
  EXPECT_EQ(packets[0].stamps[0].samples[0].bytes, DintBytes(78));
  EXPECT_TRUE(RunCycles(5).empty());
}

TEST_F(Stream, ARunsSamplesBeyondTheBufferLeaveInPacketsZeroOneTwo) {
  // 4121 bytes of notification data; a watch of length 4000 needs room for
  // all of it, so 9 samples fit a packet: (16 + 12 k) + 8 + 4000 <= 4121.
  std::vector<uint32_t> handles;
  for (int i = 0; i < 20; ++i) {
    const Added w = AddSymbol(kDint, 4000, kAdsTransCyclic, 0, 0);
    ASSERT_EQ(w.result, 0u);
    handles.push_back(w.handle);
  }
  // The watches ask for 4000 bytes, yet the client's size is 4096. The room of 4121 bytes follows
  // from this: 16 + 8 + 4096 + 1.
  EXPECT_EQ(server.ClientIn(1)->WatchSize(), 4096u);
  const std::vector<Packet> packets = RunCycles(1);
  ASSERT_EQ(packets.size(), 3u);
  // With 8 samples in the packet the next needs 16 + 96 + 8 + 4000 = 4120 bytes and fits; with 9
  // it would need 4132 and does not. So 20 watches split into 9, 9 and 2.
  const size_t counts[] = {9, 9, 2};
  // Counts on across the packets: the samples keep the order in which the watches were added, also
  // where one packet ends and the next begins.
  size_t next = 0;
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(packets[k].invokeId, k);
    ASSERT_EQ(packets[k].stamps.size(), 1u);
    // All three packets carry the same time, as they come from one run. Only the invoke id tells
    // them apart.
    EXPECT_EQ(packets[k].stamps[0].time, now);
    ASSERT_EQ(packets[k].stamps[0].samples.size(), counts[k]);
    for (const Sample& s : packets[k].stamps[0].samples) {
      EXPECT_EQ(s.handle, handles[next++]);
      EXPECT_EQ(s.bytes.size(), 4u) << "the value's own size";
    }
  }
  EXPECT_EQ(RunCycles(1).size(), 3u) << "again in the next run, from invoke id 0";
}

TEST_F(Stream, AWatchWhoseReadStartsToFailIsRemovedAndTheStampsLeave) {
  // Without cached addresses the runs have to ask for them again, so that noAddresses, set after
  // two good runs, makes the next read fail.
  server.forbidCaching = true;
  SetDint(3);
  // A maximum delay of 10 s is far beyond the few milliseconds this test runs, so a packet can
  // only leave for another reason.
  const Added kept = AddSymbol(kDint, 4, kAdsTransCyclic, 100000000, 0);
  const Added failing = AddSymbol(kInt, 2, kAdsTransCyclic, 100000000, 0);
  // The OR of the results is 0 only when both adds succeeded.
  ASSERT_EQ(kept.result | failing.result, 0u);
  EXPECT_TRUE(RunCycles(2).empty()) << "collected";
  server.noAddresses = true;
  std::vector<Packet> packets = RunCycles(1);
  ASSERT_EQ(packets.size(), 1u);
  const Packet& p = packets[0];
  ASSERT_EQ(p.stamps.size(), 3u);
  EXPECT_EQ(p.stamps[0].samples.size(), 2u);
  EXPECT_EQ(p.stamps[1].samples.size(), 2u);
  // The third stamp: the value could not be read for either; the failed
  // reads are samples of size 0 and both watches are gone.
  ASSERT_EQ(p.stamps[2].samples.size(), 2u);
  EXPECT_EQ(p.stamps[2].samples[0].handle, kept.handle);
  EXPECT_TRUE(p.stamps[2].samples[0].bytes.empty());
  EXPECT_EQ(p.stamps[2].samples[1].handle, failing.handle);
  EXPECT_TRUE(p.stamps[2].samples[1].bytes.empty());
  EXPECT_EQ(server.ClientIn(1)->NotificationCount(), 0u);
  // The failed read already removed the watch, so the client's own delete finds no such handle.
  EXPECT_EQ(Delete(failing.handle), 0x714u);
}

TEST_F(Stream, OnlyTheFailingWatchGoes) {
  server.forbidCaching = true;
  const Added kept = AddSymbol(kDint, 4, kAdsTransCyclic, 0, 0);
  // The add succeeds although nothing can be read at this symbol. The failure shows in the first
  // run, not in the answer to the add.
  const Added failing = Add(0xF005, Handle(adsservertest::kNowhere), 2, kAdsTransCyclic, 0, 0);
  ASSERT_EQ(kept.result | failing.result, 0u);
  std::vector<Packet> packets = RunCycles(1);
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_EQ(packets[0].stamps.size(), 1u);
  ASSERT_EQ(packets[0].stamps[0].samples.size(), 2u);
  EXPECT_EQ(packets[0].stamps[0].samples[1].handle, failing.handle);
  EXPECT_TRUE(packets[0].stamps[0].samples[1].bytes.empty());
  ASSERT_EQ(server.ClientIn(1)->NotificationCount(), 1u);
  EXPECT_EQ(server.ClientIn(1)->Watches().At(0).Handle(), kept.handle);
  packets = RunCycles(1);
  ASSERT_EQ(packets.size(), 1u);
  // The failed read was reported once, with its empty sample; from the next run on the packet
  // holds the remaining watch alone.
  EXPECT_EQ(packets[0].stamps[0].samples.size(), 1u);
}

class StreamTwoTasks : public Stream {
 protected:
  // Set in the constructor because gtest runs it before SetUp, so the value is in place when the
  // set-up begins.
  StreamTwoTasks() { taskIndices = 2; }
};

TEST_F(StreamTwoTasks, AWatchOfAnotherTaskIsNeverSampled) {
  // In this mode the last argument picks the task: 1 puts the watch in the second list, which is
  // ClientsIn(2), as the lists count from 1 and the task indices from 0.
  const Added other = AddSymbol(kDint, 4, kAdsTransEveryRun, 0, 1);
  ASSERT_EQ(other.result, 0u);
  EXPECT_EQ(server.ClientsIn(2), 1);
  EXPECT_TRUE(RunCycles(10).empty());
  EXPECT_EQ(lastRun, 0u);
  // Two task indices are 0 and 1, so 2 is the first one that has to be refused.
  EXPECT_EQ(server.RunNotificationCycle(0, 2), 0x70Bu) << "task index beyond the lists";
  EXPECT_EQ(server.ClientIn(2)->StampOffset(), 40u) << "nothing collected";
}

TEST_F(Stream, TheBackOffStretchesTheBlamedWatchAndEndsTheClientAt1001) {
  // The slow watch could wait 10 s, while the other has no delay and so is the one that makes the
  // packet leave. A refusal must stretch that one and leave this one at factor 1.
  const Added slow = AddSymbol(kInt, 2, kAdsTransCyclic, 100000000, 0);
  const Added blamed = AddSymbol(kDint, 4, kAdsTransCyclic, 0, 0);
  ASSERT_EQ(slow.result | blamed.result, 0u);
  ASSERT_EQ(RunCycles(1).size(), 1u);
  CAdsWatchClient* c = server.ClientIn(1);
  EXPECT_EQ(c->IndexToSend(), 1) << "the watch that asked for the send";
  Refuse(0x502);
  EXPECT_EQ(c->Watches().At(1).DelayFactor(), 2u);
  EXPECT_EQ(c->Watches().At(0).DelayFactor(), 1u);
  // The factor starts at 1 and grows by one with each refusal: 2 after the first, 1000 after these
  // 998 more.
  for (int i = 0; i < 998; ++i) Refuse(0x502);
  // Checked before c is read again: the pointer is good only as long as the client is in the list.
  // After the last refusal below it is not used any more.
  ASSERT_EQ(server.ClientsIn(1), 1);
  EXPECT_EQ(c->Watches().At(1).DelayFactor(), 1000u);
  Refuse(0x502);
  EXPECT_EQ(server.ClientsIn(1), 0) << "the 1000th confirmation: factor 1001";
  EXPECT_EQ(Delete(blamed.handle), 0x714u);
  EXPECT_TRUE(RunCycles(2).empty());
}

TEST_F(Stream, TheBackOffStretchesTheSendPeriod) {
  const Added w = AddSymbol(kDint, 4, kAdsTransCyclic, 20000, 0);
  ASSERT_EQ(w.result, 0u);
  size_t sent = 0;
  // Stops right after the run that sent, so the 40 runs below start with an empty buffer. Starting
  // in the middle of a period would shift the packets and their stamp counts.
  for (int i = 0; i < 10 && sent == 0; ++i) sent = RunCycles(1).size();
  ASSERT_EQ(sent, 1u);
  Refuse(0x502);
  // Every 2 ms before, every 4 ms now.
  std::vector<Packet> packets = RunCycles(40);
  // The factor 2 makes 40000 of the delay of 20000, which is four runs. 40 runs give 10 packets,
  // and since the watch is still sampled in every run, each holds 4 stamps.
  ASSERT_EQ(packets.size(), 10u);
  for (const Packet& p : packets) EXPECT_EQ(p.stamps.size(), 4u);
}

TEST_F(Stream, AnyOtherRefusalEndsTheClientAtOnceAndOthersStay) {
  routertest::TestPort second{runtime.runtimeSystem, 31001};
  ASSERT_NE(second.Register(), 0u);
  ASSERT_EQ(AddSymbol(kDint, 4, kAdsTransCyclic, 0, 0).result, 0u);
  // An add request is the index group, the index offset (here the handle) and 32 bytes of
  // attributes, 40 bytes in all. It is built by hand because it has to come from the second port.
  Data request = Words({0xF005, Handle(kDint)});
  const Data a = Attributes(4, kAdsTransCyclic, 0, 0);
  request.insert(request.end(), a.begin(), a.end());
  ASSERT_EQ(second.Send(serverAddress, kAdsCommandAddNotification, routertest::kRequest, 5, request.data(),
                        uint32_t(request.size())),
            QB_OK);
  ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
  ASSERT_EQ(server.ClientsIn(1), 2);
  Refuse(0);
  EXPECT_EQ(server.ClientsIn(1), 2) << "no error, no back-off";
  Refuse(0x745);
  ASSERT_EQ(server.ClientsIn(1), 1);
  // The client that remains must be the second one: a refusal ends the client whose address it
  // came from and no other.
  EXPECT_EQ(std::memcmp(&server.ClientIn(1)->Address(), &second.Address(), 8), 0);
  // Before any run the client blames no watch: 0x502 changes nothing.
  ASSERT_EQ(second.Send(serverAddress, kAdsCommandDeviceNotification, routertest::kResponse, 0, nullptr, 0, 0x502),
            QB_OK);
  ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
  EXPECT_EQ(server.ClientIn(1)->Watches().At(0).DelayFactor(), 1u);
}

TEST_F(Stream, AFullDownloadFlushesTheClientsOfTaskIndexZero) {
  SetDint(9);
  // The long delay keeps the stamps of three runs in the buffer, so that only the download can
  // make them leave.
  const Added w = AddSymbol(kDint, 4, kAdsTransCyclic, 100000000, 0);
  ASSERT_EQ(w.result, 0u);
  EXPECT_TRUE(RunCycles(3).empty());
  // Gives the download a time of its own, so its sample forms a fourth stamp apart from the three
  // runs.
  Step();
  const Data table = adstabletest::SymbolDownload(adsservertest::TestTable(), 8);
  Data request = Words({0xF00D, 0, uint32_t(table.size())});
  request.insert(request.end(), table.begin(), table.end());
  std::vector<Packet> packets;
  // A value no successful write gives, so the check below also fails when no answer arrives.
  uint32_t result = 0xFFFFFFFF;
  // The flush happens inside the write, so the notification and the write's answer arrive together
  // and are told apart by command id.
  for (const Delivered& d : Ask(kAdsCommandWrite, request)) {
    if (d.header.commandId == kAdsCommandDeviceNotification)
      packets.push_back(ParseNotification(d));
    else
      result = WordAt(d.data, 0);
  }
  EXPECT_EQ(result, 0u);
  ASSERT_EQ(packets.size(), 1u) << "at once, not after the maximum delay";
  const Packet& p = packets[0];
  ASSERT_EQ(p.stamps.size(), 4u);
  // The third stamp is the last ordinary run and still holds the value from before the download.
  EXPECT_EQ(p.stamps[2].samples[0].bytes, DintBytes(9));
  // Sampled at the download's time: the old handle no longer reads, so the
  // watch leaves with an empty sample.
  EXPECT_EQ(p.stamps[3].time, now);
  ASSERT_EQ(p.stamps[3].samples.size(), 1u);
  EXPECT_TRUE(p.stamps[3].samples[0].bytes.empty());
  EXPECT_EQ(server.ClientIn(1)->NotificationCount(), 0u);
}

TEST_F(Stream, AnOnlineChangeFlushesNothingAndTheWatchesGoOn) {
  SetDint(9);
  const Added w = AddSymbol(kDint, 4, kAdsTransCyclic, 100000000, 0);
  ASSERT_EQ(w.result, 0u);
  EXPECT_TRUE(RunCycles(3).empty());
  const uint64_t stamps = server.ClientIn(1)->StampOffset();
  // The same table again in online-change mode: the handles are kept.
  const Data table = adstabletest::SymbolDownload(adsservertest::TestTable(), 8, 1);
  Data request = Words({0xF00D, 0, uint32_t(table.size())});
  request.insert(request.end(), table.begin(), table.end());
  const std::vector<Delivered> answers = Ask(kAdsCommandWrite, request);
  ASSERT_EQ(answers.size(), 1u) << "the write's answer, no notification";
  EXPECT_EQ(WordAt(answers[0].data, 0), 0u);
  // An unchanged offset shows that the download neither sent the collected stamps nor added one.
  EXPECT_EQ(server.ClientIn(1)->StampOffset(), stamps);
  // A read that failed would have sent the stamps at once, so the silence shows that the handle
  // still gives a value.
  EXPECT_TRUE(RunCycles(1).empty());
  EXPECT_EQ(server.ClientIn(1)->NotificationCount(), 1u) << "its handle still reads";
}

TEST_F(Stream, ARunWhileATableIsInstalledAnswersBusyAndSamplesNothing) {
  // With no delay this watch would send in any run that samples it, so a run inside the install
  // could not go unnoticed.
  const Added w = AddSymbol(kDint, 4, kAdsTransCyclic, 0, 0);
  ASSERT_EQ(w.result, 0u);
  server.probeBusy = true;
  // An interface pointer among the symbols: the install asks for its
  // address while the tables are busy.
  adstabletest::Tables t = adsservertest::TestTable();
  t.Add(adstabletest::SymbolSpec{.name = "MAIN.z_itf", .type = "I_Thing", .group = kByteGroup, .offset = 48,
                                 .size = 8, .flags = kSymFlagInterfacePointer});
  const Data table = adstabletest::SymbolDownload(t, 8, 1);
  Data request = Words({0xF00D, 0, uint32_t(table.size())});
  request.insert(request.end(), table.begin(), table.end());
  const std::vector<Delivered> answers = Ask(kAdsCommandWrite, request);
  // The server clears the flag when it makes its run from inside the install. Without this check
  // the result below could be one that no run ever set.
  ASSERT_FALSE(server.probeBusy) << "the install asked for an address";
  EXPECT_EQ(server.busyRun, 0x708u);
  ASSERT_EQ(answers.size(), 1u) << "nothing was sent from inside the install";
  EXPECT_EQ(server.ClientIn(1)->StampOffset(), 40u);
}

TEST_F(Stream, WithoutAFreshBufferTheClientSamplesNothingAndKeepsItsWatches) {
  const Added w = AddSymbol(kDint, 4, kAdsTransCyclic, 0, 0);
  ASSERT_EQ(w.result, 0u);
  server.failPackets = true;
  EXPECT_EQ(RunCycles(1).size(), 1u) << "sent; the fresh buffer is refused";
  // The sent buffer now belongs to the router, and with no replacement the client is left without
  // one until a later run gets it.
  EXPECT_EQ(server.ClientIn(1)->NoteBuffer(), nullptr);
  EXPECT_TRUE(RunCycles(3).empty());
  EXPECT_EQ(server.ClientIn(1)->NotificationCount(), 1u);
  server.failPackets = false;
  SetDint(12);
  std::vector<Packet> packets = RunCycles(1);
  ASSERT_EQ(packets.size(), 1u) << "the next run has its buffer again";
  // One stamp, not four: the runs without a buffer left nothing behind to be sent later.
  ASSERT_EQ(packets[0].stamps.size(), 1u);
  EXPECT_EQ(packets[0].stamps[0].samples[0].bytes, DintBytes(12));
  // A delete while the client has no buffer frees nothing twice.
  server.failPackets = true;
  EXPECT_EQ(RunCycles(1).size(), 1u);
  EXPECT_EQ(Delete(w.handle), 0u);
  server.failPackets = false;
}

TEST_F(Stream, AWatchLongerThanItsBufferIsRemovedInsteadOfTriedForever) {
  // Length 0 takes the test read's 5000 bytes, more than the new client's
  // 4096 + 1 a sample may have: removed by the first run, which sends.
  server.testReadLength = 5000;
  const Added w = AddSymbol(kDint, 0, kAdsTransCyclic, 100000000, 0);
  server.testReadLength = 0;
  ASSERT_EQ(w.result, 0u);
  ASSERT_EQ(server.ClientIn(1)->Watches().At(0).Length(), 5000u);
  const Added other = AddSymbol(kInt, 2, kAdsTransCyclic, 100000000, 0);
  ASSERT_EQ(other.result, 0u);
  std::vector<Packet> packets = RunCycles(1);
  ASSERT_EQ(packets.size(), 1u) << "the removal sends what was collected";
  ASSERT_EQ(packets[0].stamps.size(), 1u);
  // Unlike a failed read, a watch that is too long leaves no empty sample; it is simply missing
  // from the stamp.
  ASSERT_EQ(packets[0].stamps[0].samples.size(), 1u);
  EXPECT_EQ(packets[0].stamps[0].samples[0].handle, other.handle);
  ASSERT_EQ(server.ClientIn(1)->NotificationCount(), 1u);
  EXPECT_EQ(Delete(w.handle), 0x714u);
}

TEST_F(Stream, ARunThatSendsNothingAllocatesNothingAndEachPacketOneBuffer) {
  std::vector<uint32_t> handles;
  for (int i = 0; i < 6; ++i) {
    const Added w = AddSymbol(i < 5 ? kDint : kInt, 4, i < 5 ? kAdsTransCyclic : kAdsTransOnChange, 100000000, 0);
    ASSERT_EQ(w.result, 0u);
    handles.push_back(w.handle);
  }
  // The first run goes outside the count: it reports the on-change watch's first value and reads
  // each value for the first time.
  RunCycles(1);
  const uint32_t packets = server.packetsAllocated;
  {
    qbstandin::AllocationScope scope;
    // Calls the server directly, as RunCycles gathers its packets in vectors whose memory would be
    // counted too.
    for (int i = 0; i < 10; ++i) {
      Step();
      server.ProcessQueuedRequests();
    }
    EXPECT_EQ(scope.Count(), 0u);
  }
  EXPECT_EQ(server.packetsAllocated, packets) << "nothing sent, no buffer";

  // 20 watches of 4000 bytes (of a new client) send three packets a run:
  // three fresh buffers and nothing else.
  for (uint32_t h : handles) ASSERT_EQ(Delete(h), 0u);
  // The client has to go with its last watch, so that the adds below start a new one with a new
  // buffer.
  ASSERT_EQ(server.ClientsIn(1), 0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(AddSymbol(kDint, 4000, kAdsTransCyclic, 0, 0).result, 0u);
  // Reserved before the count starts, so that keeping the three packets inside the scope needs no
  // memory of its own.
  server.held.reserve(8);
  // Held packets are not delivered, so what a receiver allocates for its copies stays out of the
  // count.
  server.holdPackets = true;
  const uint32_t before = server.packetsAllocated;
  uint64_t allocations;
  {
    qbstandin::AllocationScope scope;
    Step();
    server.ProcessQueuedRequests();
    // Taken inside the scope, before the checks and the release below can allocate anything.
    allocations = scope.Count();
  }
  server.holdPackets = false;
  EXPECT_EQ(server.held.size(), 3u);
  EXPECT_EQ(server.packetsAllocated - before, 3u);
  EXPECT_EQ(allocations, 0u) << "the buffers are the router's message memory; nothing else";
  server.ReleaseHeld();
}

}  // namespace
}  // namespace adsnotifytest

namespace adsnotifytest {
namespace {

using WatchClientsMarker = NotifyFixture;

TEST_F(Stream, AnOversampledEntryGivesTheFirstOfItsValuesWhileAllOfThemHaveAnAddress) {
  // Four DINT values from byte 40, one every 4 bytes.
  AdsDynSymbolArrayEntry* values = MakeEntry(adsservertest::kPair, 40, 4);
  // Four values from byte 120 would reach past the block: no address.
  AdsDynSymbolArrayEntry* beyond = MakeEntry(adsservertest::kPair, 120, 4);
  ASSERT_TRUE(values && beyond);
  // The number of values, then the distance from one to the next: four values, 4 bytes apart.
  const uint32_t kind[2] = {4, 4};
  std::memcpy(values->kindData, kind, 8);
  std::memcpy(beyond->kindData, kind, 8);
  // Two different values, so that a sample taken from the second place instead of the first is
  // noticed.
  const int32_t first = 0x5A5A0102, second = 0x77;
  std::memcpy(server.block.data() + 40, &first, 4);
  std::memcpy(server.block.data() + 44, &second, 4);
  const Added w = Add(0xF005, values->handle, 4, kAdsTransCyclic, 0, 0);
  const Added none = Add(0xF005, beyond->handle, 4, kAdsTransCyclic, 0, 0);
  const Added onChange = Add(0xF005, values->handle, 4, kAdsTransOnChange, 0, 0);
  ASSERT_EQ(w.result | none.result | onChange.result, 0u);
  EXPECT_EQ(server.ClientIn(1)->Watches().At(0).OversamplingFactor(), 4u);
  const std::vector<Packet> packets = RunCycles(1);
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_EQ(packets[0].stamps.size(), 1u);
  // Three watches, one sample: the entry reaching past the block has no address, and the on-change
  // watch of an oversampled entry reports nothing, not even a first value.
  ASSERT_EQ(packets[0].stamps[0].samples.size(), 1u) << "no sample without an address, none on change";
  EXPECT_EQ(packets[0].stamps[0].samples[0].handle, w.handle);
  EXPECT_EQ(packets[0].stamps[0].samples[0].bytes, DintBytes(first));
  EXPECT_EQ(values->cachedAddress, server.block.data() + 40);
  EXPECT_EQ(server.ClientIn(1)->NotificationCount(), 3u) << "a missing address removes no watch";
}

TEST_F(Stream, AnOversampledBitEntrySamplesTheBitOfItsAddressForm) {
  // Bits whose group carries the bit (0x4028 + bit, byte offset), and the
  // bit group counting bits: bit 5 of byte 104 in both forms.
  AdsDynSymbolArrayEntry* carried = MakeEntry(adsservertest::kPair, 104, 1, kDynFlagBit, 0x402D);
  // Here the offset counts bits: 8 * 104 + 5 = 837, the same bit as above.
  AdsDynSymbolArrayEntry* counted = MakeEntry(adsservertest::kPair, 8 * 104 + 5, 1, kDynFlagBit, 0x4021);
  ASSERT_TRUE(carried && counted);
  const uint32_t kind[2] = {4, 1};
  std::memcpy(carried->kindData, kind, 8);
  std::memcpy(counted->kindData, kind, 8);
  const Added a = Add(0xF005, carried->handle, 1, kAdsTransCyclic, 0, 0);
  const Added b = Add(0xF005, counted->handle, 1, kAdsTransCyclic, 0, 0);
  ASSERT_EQ(a.result | b.result, 0u);
  // 0x20 has bit 5 alone set and 0xDF has every bit but that one. Reading any other bit would give
  // the wrong value for both bytes.
  for (const uint8_t byte : {uint8_t(0x20), uint8_t(0xDF)}) {
    SCOPED_TRACE(int(byte));
    server.block[104] = byte;
    const std::vector<Packet> packets = RunCycles(1);
    ASSERT_EQ(packets.size(), 1u);
    ASSERT_EQ(packets[0].stamps.size(), 1u);
    ASSERT_EQ(packets[0].stamps[0].samples.size(), 2u);
    for (const auto& sample : packets[0].stamps[0].samples)
      EXPECT_EQ(sample.bytes, Data{uint8_t(byte == 0x20 ? 1 : 0)}) << sample.handle;
  }
}

TEST_F(WatchClientsMarker, AnOutsideRequestWithTheMarkerNetIdReachesNoIndication) {
  IAmsRouter& router = runtime.runtimeSystem;
  auto* m = static_cast<AmsHeader*>(router.AllocMessage(32 + 40, client.Address().port));
  ASSERT_NE(m, nullptr);
  std::memcpy(&m->target, &serverAddress, 8);
  // The message is put together by hand because its source has to carry this net id and not the
  // address of the port that sends it.
  m->source = kLocalAmsAddr;
  m->source.port = 31000;
  m->commandId = kAdsCommandAddNotification;
  m->stateFlags = kAmsStateAdsCommand;
  m->dataLength = 40;
  m->errorCode = 0;
  m->invokeId = 5;
  // The same request as a normal add, which succeeds from a registered port, so only the source
  // address can keep it from being handled.
  Data request = Words({0xF005, Handle(kDint)});
  const Data a = Attributes(4, kAdsTransCyclic, 0, 0);
  request.insert(request.end(), a.begin(), a.end());
  std::memcpy(AmsData(m), request.data(), 40);
  AmsPort::Deliver(&server.Port(), m);
  ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
  EXPECT_EQ(server.ClientsIn(1), 0);
  // The first handle is still to be given out, which shows that the add was not begun, rather than
  // begun and then refused.
  EXPECT_EQ(server.NextNotificationHandle(), 1u) << "no handle drawn";
}

}  // namespace
}  // namespace adsnotifytest

namespace adsnotifytest {
namespace {

TEST_F(Stream, AWatchThatIsNotDueStillSendsWhenItWouldNotFitTheRoomLeft) {
  // A samples 4 bytes every run (24 bytes a stamp); B is not due for a
  // second but needs room for 4000 bytes: in the fifth run the room left
  // is too small for B, and what was collected leaves.
  const Added a = AddSymbol(kDint, 4, kAdsTransCyclic, 100000000, 0);
  const Added b = AddSymbol(kInt, 4000, kAdsTransCyclic, 100000000, 10000000);
  ASSERT_EQ(a.result | b.result, 0u);
  // After the fourth run 4 + 4 * 24 = 100 bytes are used, and B's 8 + 4000 make 4108 of 4121.
  // After A's sample in the fifth run it is 124 + 4008 = 4132, too much.
  EXPECT_TRUE(RunCycles(4).empty());
  std::vector<Packet> packets = RunCycles(1);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].invokeId, 0u);
  ASSERT_EQ(packets[0].stamps.size(), 5u);
  for (const Stamp& s : packets[0].stamps) {
    ASSERT_EQ(s.samples.size(), 1u);
    EXPECT_EQ(s.samples[0].handle, a.handle);
  }
  // The buffer starts empty again after the packet, so the same count of five runs repeats.
  EXPECT_TRUE(RunCycles(4).empty());
  EXPECT_EQ(RunCycles(1).size(), 1u);
}

}  // namespace
}  // namespace adsnotifytest
