// A base unit's actions cycle by cycle against a far-end emulator: read
// address, read data, send data, device info, read and write register, the
// countdown between acyclic frames and the u16 element index.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ona/LypFrameLayer.h"
#include "ona/LypNodeRequests.h"
#include "ona/lyp/LypSystemsFixture.h"

namespace lyptest {
namespace {

// The far end of one unit: answers the unit's frames from a register image
// of its own, with a configurable node address, unless told to withhold.
struct BaseUnitEmulator {
  uint8_t nodeAddress = 4;
  bool withhold = false;
  uint8_t image[0x900] = {};
  uint8_t asyncStatus = 0;

  // The 8 answer bytes for a frame of the given type, or false for none.
  bool Answer(const LypRequest& request, uint8_t* answer) {
    if (withhold) return false;
    std::memset(answer, 0, 8);
    answer[0] = static_cast<uint8_t>(0x80 | nodeAddress << 3 | (request.frame[0] & 3));
    const uint8_t* p = request.frame + 1;
    const uint16_t address = static_cast<uint16_t>(p[1] | p[2] << 8);
    switch (request.frameType) {
      case kLypFramePollData:
        answer[2] = 0x11;
        answer[6] = 0x66;
        return true;
      case kLypFrameAcyclic:
        answer[2] = asyncStatus;
        if (p[0] == 0x21) {
          answer[5] = image[address];
          answer[6] = image[address + 1];
        } else {  // a write: echo the data
          image[address] = p[3];
          if (p[0] == 0x22) image[address + 1] = p[4];
          answer[5] = p[3];
          answer[6] = p[4];
        }
        return true;
      case kLypFrameAsyncStatus:
        answer[2] = asyncStatus;
        return true;
      default:
        return true;  // read address: the header carries the address
    }
  }
};

class UnitActions : public LypSystemsTest {
 protected:
  void Start(uint8_t deviceType = 0, float waitTime = 0.0f) {
    Set<uint8_t>(0x0308038B, deviceType);
    Set<float>(0x03080508, waitTime);
    AddPart({&AddModule(16, kTask1)});
    AddMover(0x03040001);
    AddUnit(kTask1, 0x03040001);
    BuildTables();
    ASSERT_EQ(StartUp(), QB_OK);
    node = baseUnits->NodeRecord(0);
    task.cycleTimeUs = 250;
    task.cycleTimeSeconds = 0.00025f;
  }
  // One cycle: the unit's actions, then, when it sent, the far end's answer.
  // Returns the frame type sent (0 for none).
  uint16_t Cycle(bool maySend = true) {
    ++task.valueA;
    const LypSettings settings = LypSettingsOf(&registry);
    LypRequest request{};
    SendFrameAcyclicWrite(*baseUnits, 0, settings, task, maySend, request, database, &logger);
    if (!(request.flags & kLypCarriesFrame)) return 0;
    frames.push_back(request);
    uint8_t answer[8];
    if (far.Answer(request, answer)) {
      const LypExpectation e{task.valueA, request.frameNumber, 0, request.frameType, 255, uint8_t(request.frame[0] & 3), 0, 0};
      LypModuleContext context{settings, &task, baseUnits, database, &logger};
      DispatchReceivedFrame(e, *moduleSystem->Record(0), answer, context);
    }
    return request.frameType;
  }
  std::vector<uint16_t> Run(int cycles, bool maySend = true) {
    std::vector<uint16_t> sent;
    for (int i = 0; i < cycles; ++i) sent.push_back(Cycle(maySend));
    return sent;
  }
  QbResult Register(bool write, uint16_t kind) {
    std::vector<uint8_t> bytes(write ? kLypWriteRegisterRequestSize : kLypRegisterRequestSize, 0);
    std::memcpy(bytes.data(), &kind, 2);
    for (uint32_t i = 0; write && i < 256; ++i) bytes[8 + i] = uint8_t(0xC0 + i);
    return write ? LypNodeRequests::WriteRegister(*baseUnits, 0, bytes.data())
                 : LypNodeRequests::ReadRegister(*baseUnits, 0, bytes.data());
  }

  LypNodeRecord* node = nullptr;
  TaskInfo task;
  BaseUnitEmulator far;
  std::vector<LypRequest> frames;
};

TEST_F(UnitActions, ReadAddressStoresTheNodeAddress) {
  Start();
  ASSERT_EQ(LypNodeRequests::ReadAddress(*baseUnits, 0), QB_OK);
  EXPECT_EQ(Run(1, false), (std::vector<uint16_t>{0}));  // taken over, but no permission
  EXPECT_EQ(node->cyclicAction, 1u);
  EXPECT_EQ(Run(2), (std::vector<uint16_t>{kLypFrameReadAddress, 0}));
  EXPECT_EQ(frames[0].frame[0] & 0x38, 0x38);  // address 255 on three bits
  EXPECT_EQ(*database->Entry(8, 0).data, 4u);
  EXPECT_EQ(node->cyclicAction, 0u);
  EXPECT_EQ(node->pending, 0u);
  // The next frames go to that node.
  ASSERT_EQ(LypNodeRequests::ReadData(*baseUnits, 0, std::vector<uint8_t>{0, 1}.data()), QB_OK);
  Run(2);
  EXPECT_EQ((frames.back().frame[0] >> 3) & 7, 4);
}

TEST_F(UnitActions, ReadDataPollsItsCountEachAfterTheWaitTime) {
  Start(0, 0.001f);  // four cycles
  ASSERT_EQ(LypNodeRequests::ReadData(*baseUnits, 0, std::vector<uint8_t>{0, 3}.data()), QB_OK);
  const std::vector<uint16_t> sent = Run(16);
  std::vector<int> at;
  for (size_t i = 0; i < sent.size(); ++i)
    if (sent[i]) at.push_back(int(i));
  EXPECT_EQ(at, (std::vector<int>{0, 4, 8}));
  EXPECT_EQ(node->cyclicAction, 0u);
  EXPECT_EQ(baseUnits->MoverRecord(0)->pollAnswerByte, 0x66);
}

TEST_F(UnitActions, ReadDataModeOneRunsUntilACountOfZeroEndsIt) {
  Start();
  ASSERT_EQ(LypNodeRequests::ReadData(*baseUnits, 0, std::vector<uint8_t>{1, 0}.data()), QB_OK);
  EXPECT_EQ(Run(3), (std::vector<uint16_t>(3, kLypFramePollData)));
  EXPECT_EQ(Register(false, 1), QB_DEV_BUSY);
  ASSERT_EQ(LypNodeRequests::ReadData(*baseUnits, 0, std::vector<uint8_t>{0, 0}.data()), QB_OK);
  EXPECT_EQ(Run(2), (std::vector<uint16_t>{0, 0}));
  EXPECT_EQ(Register(false, 1), QB_OK);
}

TEST_F(UnitActions, SendDataModeOneSendsAtOnceWithoutPermission) {
  Start();
  const uint8_t request[8] = {1, 1, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0};
  ASSERT_EQ(LypNodeRequests::SendData(*baseUnits, 0, request), QB_OK);
  EXPECT_EQ(Run(3, false), (std::vector<uint16_t>{kLypFramePollData, 0, 0}));
  EXPECT_EQ(frames[0].frame[1], 0xD1);  // the payload became the row's cyclic payload
  EXPECT_EQ(baseUnits->MoverRecord(0)->cyclicPayload[4], 0xD5);
  EXPECT_EQ(node->cyclicAction, 0u);
}

TEST_F(UnitActions, WriteRegisterSendsTwoBytesPerFrameWhileEchoesArrive) {
  Start();
  ASSERT_EQ(Register(true, 5), QB_OK);  // 24 elements on device type 0
  Run(200);
  ASSERT_EQ(frames.size(), 12u);
  for (const LypRequest& f : frames) EXPECT_EQ(f.frame[1], 0x22);
  EXPECT_EQ(frames[1].frame[2], 0x36 + 2);
  EXPECT_EQ(node->acyclicState, 0u);
  EXPECT_EQ(far.image[0x36 + 23], 0xC0 + 23);
  EXPECT_EQ(database->Entry(5, 0).data[23], 0xC0 + 23);
  // One element: a single frame with opcode 0x02.
  frames.clear();
  ASSERT_EQ(Register(true, 7), QB_OK);  // kind 7: one element on device type 0
  Run(20);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frame[1], 0x02);
  EXPECT_EQ(frames[0].frame[5], 0);
}

TEST_F(UnitActions, AWithheldEchoIsRepeatedAfterTheCountdown) {
  Start();
  far.withhold = true;
  ASSERT_EQ(Register(true, 5), QB_OK);
  const std::vector<uint16_t> sent = Run(20);
  std::vector<int> at;
  for (size_t i = 0; i < sent.size(); ++i)
    if (sent[i]) at.push_back(int(i));
  EXPECT_EQ(at, (std::vector<int>{0, 6, 12, 18}));  // one acyclic frame at most every 6 cycles
  for (const LypRequest& f : frames) EXPECT_EQ(f.frame[2], 0x36);  // the same element again
  EXPECT_EQ(node->elementIndex, 0u);
}

TEST_F(UnitActions, AnAsyncStatusBitHoldsTheWritesBackWithStatusRequests) {
  Start();
  far.asyncStatus = 1;
  ASSERT_EQ(Register(true, 5), QB_OK);
  Run(7);  // the first write's echo and the first status answer carry the bit
  far.asyncStatus = 0;
  Run(13);
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(frames[0].frameType, kLypFrameAcyclic);
  EXPECT_EQ(frames[1].frameType, kLypFrameAsyncStatus);
  EXPECT_EQ(frames[1].frame[1], 0x08);
  EXPECT_EQ(frames[2].frameType, kLypFrameAsyncStatus);  // answered with the bit clear
  EXPECT_EQ(frames[3].frameType, kLypFrameAcyclic);
  EXPECT_EQ(frames[3].frame[2], 0x36 + 2);
}

TEST_F(UnitActions, DeviceInfoReadsItsFiveKindsAndReturnsToIdle) {
  Start();
  for (uint32_t i = 0; i < 0x60; ++i) far.image[i] = uint8_t(i + 1);
  ASSERT_EQ(LypNodeRequests::DeviceInfo(*baseUnits, 0), QB_OK);
  Run(600);
  EXPECT_EQ(node->acyclicState, 0u);
  // Kinds 1, 2, 4, 5, 3 of device type 0: 4 + 24 + 24 + 24 + 2 elements in 2-byte frames.
  EXPECT_EQ(frames.size(), 2u + 12u + 12u + 12u + 1u);
  EXPECT_EQ(database->Entry(1, 0).data[3], 4u);
  EXPECT_EQ(database->Entry(4, 0).data[0], 0x1E + 1);
  EXPECT_EQ(database->Entry(3, 0).data[1], 0x1C + 2);
  std::vector<uint16_t> expected;
  for (const auto& [start, count] : {std::pair<uint16_t, uint16_t>{0x00, 4}, {0x04, 24}, {0x1E, 24}, {0x36, 24},
                                     {0x1C, 2}})
    for (uint16_t i = 0; i < count; i += 2) expected.push_back(uint16_t(start + i));
  std::vector<uint16_t> addresses;
  for (const LypRequest& f : frames) addresses.push_back(uint16_t(f.frame[2] | f.frame[3] << 8));
  EXPECT_EQ(addresses, expected);
}

TEST_F(UnitActions, Kind25OfDeviceType1CompletesItsTwoHundredFiftySixElements) {
  Start(1);
  for (uint32_t i = 0; i < 256; ++i) far.image[0x700 + i] = uint8_t(255 - i);
  ASSERT_EQ(Register(false, 25), QB_OK);
  Run(6 * 128 + 10);
  EXPECT_EQ(frames.size(), 128u);
  EXPECT_EQ(node->acyclicState, 0u);
  EXPECT_EQ(node->elementIndex, 256u);
  EXPECT_EQ(database->Entry(25, 0).data[255], 0u);
  EXPECT_EQ(database->Entry(25, 0).data[0], 255u);
  EXPECT_EQ(Register(false, 1), QB_OK);  // the next request is accepted
  EXPECT_EQ(Register(false, 33), QB_DEV_BUSY);
  node->pending = 0;
  EXPECT_EQ(Register(false, 33), QB_DEV_INVALIDVALUE);
}

}  // namespace
}  // namespace lyptest
