// The mover's two images as data areas 1 and 2: the size protocol of the
// area pointer, every field at its offset as the software drive addresses
// it, clipped reads and unclipped writes by parameter id, and the image
// pointers that hold the mover in OP.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "track/mover/MoverWorld.h"

namespace movertest {
namespace {

constexpr uint32_t kClip = 1;

class MoverImages : public MoverWorld {
 protected:
  void SetUp() override {
    MoverWorld::SetUp();
    mover = MakeMover(0x03070001, "Mover1");
    BindRows();
    ASSERT_NE(mover->Input(), nullptr);
    input = reinterpret_cast<uint8_t*>(mover->Input());
    output = reinterpret_cast<uint8_t*>(mover->Output());
  }
  Mover* mover = nullptr;
  uint8_t* input = nullptr;
  uint8_t* output = nullptr;
};

TEST_F(MoverImages, TheAreaPointerFollowsTheSizeProtocol) {
  struct Case {
    uint32_t area, offset, size, flags;
    bool withOut;
    QbResult result;
    uint32_t sizeAfter;
    int64_t at;  // offset into the area's image, -1 for no pointer
  };
  const Case cases[] = {
      // Size 0 asks for the rest of the area, only without an out pointer.
      {1, 0, 0, 0, false, QB_OK, 104, -1},
      {1, 100, 0, 0, false, QB_OK, 4, -1},
      {2, 96, 0, 0, false, QB_OK, 0, -1},
      {2, 97, 0, 0, false, QB_DEV_NODATAAREA, 0, -1},
      {1, 0, 0, 0, true, QB_DEV_NODATAAREA, 0, -1},
      // A pointer inside the area.
      {1, 0, 104, 0, true, QB_OK, 104, 0},
      {1, 64, 8, 0, true, QB_OK, 8, 64},
      {2, 88, 2, 0, true, QB_OK, 2, 88},
      // Offsets at or past the end, and ranges running past it.
      {2, 96, 4, kClip, true, QB_DEV_INVALIDVALUE, 4, -1},
      {1, 104, 1, 0, true, QB_DEV_INVALIDVALUE, 1, -1},
      {1, 96, 16, kClip, true, QB_OK, 8, 96},
      {1, 96, 16, 0, true, QB_DEV_SIZE, 16, -1},
      {2, 8, 0xFFFFFFFC, kClip, true, QB_OK, 88, 8},
      {2, 8, 0xFFFFFFFC, 0, true, QB_DEV_SIZE, 0xFFFFFFFC, -1},
      {1, 0xFFFFFFF0, 0x20, kClip, true, QB_DEV_INVALIDVALUE, 0x20, -1},
      // No out pointer, and areas the mover does not have.
      {1, 0, 4, 0, false, QB_E_POINTER, 4, -1},
      {0, 0, 4, 0, true, QB_DEV_NODATAAREA, 4, -1},
      {3, 0, 4, 0, true, QB_DEV_NODATAAREA, 4, -1},
      {20, 0, 0, 0, false, QB_DEV_NODATAAREA, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "area " << c.area << " offset " << c.offset << " size " << c.size
                                    << " flags " << c.flags);
    uint32_t size = c.size;
    void* at = nullptr;
    EXPECT_EQ(mover->GetDataAreaPointer(c.area, c.offset, size, c.withOut ? &at : nullptr, c.flags), c.result);
    EXPECT_EQ(size, c.sizeAfter);
    const uint8_t* base = c.area == 1 ? input : output;
    EXPECT_EQ(at, c.at < 0 ? nullptr : base + c.at);
  }
}

TEST_F(MoverImages, WithoutARowThereIsNoImageToPointInto) {
  Mover* unbound = MakeMover(0x03070002, "Mover2");
  uint32_t size = 8;
  void* at = nullptr;
  EXPECT_EQ(unbound->GetDataAreaPointer(1, 0, size, &at, 0), QB_E_POINTER);
  EXPECT_EQ(at, nullptr);
  size = 0;
  EXPECT_EQ(unbound->GetDataAreaPointer(2, 0, size, nullptr, 0), QB_OK);
  EXPECT_EQ(size, 96u);
  uint64_t value = 0;
  EXPECT_EQ(Read(unbound, DataAreaPid(1, 0), value), QB_E_POINTER);
  EXPECT_EQ(Write(unbound, DataAreaPid(2, 0), value), QB_E_POINTER);
}

struct Field {
  const char* name;
  uint32_t offset;
  uint32_t size;
};

// Writes a distinct pattern into each field through its data-area id and
// finds it in the named field of the image.
template <typename Image>
void ExpectFieldsAt(Mover* mover, uint32_t area, const Image& image, const std::vector<Field>& fields) {
  uint32_t covered = 0;
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    uint8_t pattern[8];
    for (uint32_t i = 0; i < 8; ++i) pattern[i] = static_cast<uint8_t>(0x11 * (i + 1) + f.offset);
    ASSERT_EQ(mover->SetObjPara(DataAreaPid(area, f.offset), f.size, pattern, 0), QB_OK);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&image) + f.offset, pattern, f.size), 0);
    uint8_t back[8] = {};
    uint32_t size = f.size;
    void* data = back;
    ASSERT_EQ(mover->GetObjPara(DataAreaPid(area, f.offset), size, data, 0), QB_OK);
    EXPECT_EQ(std::memcmp(back, pattern, f.size), 0);
    covered += f.size;
  }
  EXPECT_EQ(covered, sizeof(Image));
}

TEST_F(MoverImages, EveryInputFieldSitsAtItsOffset) {
  const ServolinInput& in = *mover->Input();
  std::memset(mover->Input(), 0, sizeof in);
  ExpectFieldsAt(mover, 1, in,
                 {{"ActPosition", 0, 8}, {"ActAmplitude", 8, 8}, {"ActVelocity", 16, 8}, {"ActCurrent", 24, 8},
                  {"ActPosition2", 32, 8}, {"ActAmplitude2", 40, 8}, {"ActVoltage", 48, 8}, {"dReserve1", 56, 8},
                  {"ActTrackPosition", 64, 8}, {"ActTrackObjectId", 72, 4}, {"reserve2", 76, 4},
                  {"ActPartLength", 80, 8}, {"ActPartObjectId", 88, 4}, {"ActPartIsClosed", 92, 1},
                  {"bReserve1", 93, 1}, {"bReserve2", 94, 1}, {"bReserve3", 95, 1}, {"Status", 96, 2},
                  {"Status2", 98, 2}, {"reserve5", 100, 2}, {"reserve6", 102, 2}});
  // The named fields read what went in by offset.
  double actPosition = 0;
  std::memcpy(&actPosition, input, 8);
  EXPECT_EQ(in.ActPosition, actPosition);
  uint16_t status = 0;
  std::memcpy(&status, input + 96, 2);
  EXPECT_EQ(in.Status, status);
  EXPECT_EQ(offsetof(ServolinInput, ActPartIsClosed), 92u);
}

TEST_F(MoverImages, EveryOutputFieldSitsAtItsOffset) {
  const ServolinOutput& out = *mover->Output();
  ExpectFieldsAt(mover, 2, out,
                 {{"SetPosition", 0, 8}, {"SetVelocity", 8, 8}, {"SetVelocityLimit", 16, 8}, {"SetCurrent", 24, 8},
                  {"SetCurrentD", 32, 8}, {"SetCurrentLimit", 40, 8}, {"SetComPosition", 48, 8},
                  {"SetVoltageQ", 56, 8}, {"SetVoltageD", 64, 8}, {"SetMultiplex1", 72, 8},
                  {"SetMultiplex2", 80, 8}, {"Control", 88, 2}, {"Control2", 90, 2}, {"SetOperationMode", 92, 2},
                  {"SetMultiplex3", 94, 2}});
  uint16_t control = 0;
  std::memcpy(&control, output + 88, 2);
  EXPECT_EQ(out.Control, control);
}

TEST_F(MoverImages, ReadsAreClippedToTheAreaAndWritesAreNot) {
  for (uint32_t i = 0; i < 96; ++i) output[i] = static_cast<uint8_t>(i);
  uint8_t buffer[16];
  std::memset(buffer, 0xEE, sizeof buffer);
  uint32_t size = sizeof buffer;
  void* data = buffer;
  ASSERT_EQ(mover->GetObjPara(DataAreaPid(2, 90), size, data, 0), QB_OK);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(buffer[0], 90);
  EXPECT_EQ(buffer[5], 95);
  EXPECT_EQ(buffer[6], 0xEE);  // nothing beyond the area

  const uint8_t pattern[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(mover->SetObjPara(DataAreaPid(2, 92), sizeof pattern, pattern, 0), QB_DEV_SIZE);
  EXPECT_EQ(output[92], 92);  // a refused write changes nothing
  EXPECT_EQ(mover->SetObjPara(DataAreaPid(2, 96), 1, pattern, 0), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(mover->SetObjPara(DataAreaPid(3, 0), 1, pattern, 0), QB_DEV_NODATAAREA);
  // The end of the input image is the end: the next row's image is not reached.
  size = 4;
  EXPECT_EQ(mover->GetObjPara(DataAreaPid(1, 104), size, data, 0), QB_DEV_INVALIDVALUE);
}

TEST_F(MoverImages, BitAddressesReadAndWriteOneBitOfTheStatusWord) {
  mover->Input()->Status = 0x0021;
  const uint32_t bit3 = DataAreaBitPid(1, 96 * 8 + 3);
  const uint32_t bit5 = DataAreaBitPid(1, 96 * 8 + 5);
  uint8_t value = 0xEE;
  ASSERT_EQ(Read(mover, bit5, value), QB_OK);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(Read(mover, bit3, value), QB_OK);
  EXPECT_EQ(value, 0);
  const uint8_t one = 1, zero = 0;
  ASSERT_EQ(Write(mover, bit3, one), QB_OK);
  EXPECT_EQ(mover->Input()->Status, 0x0029);
  ASSERT_EQ(Write(mover, bit5, zero), QB_OK);
  EXPECT_EQ(mover->Input()->Status, 0x0009);
}

TEST_F(MoverImages, AnImagePointerHoldsTheMoverInOpUntilItIsGivenBack) {
  IAdiImage* image = nullptr;
  ASSERT_EQ(mover->QueryInterface(IID_IAdiImage, reinterpret_cast<void**>(&image)), QB_OK);
  uint32_t size = 0;
  EXPECT_EQ(image->GetImageSize(1, &size), QB_OK);
  EXPECT_EQ(size, 104u);
  EXPECT_EQ(image->GetImageSize(2, &size), QB_OK);
  EXPECT_EQ(size, 96u);
  EXPECT_EQ(image->GetImageSize(3, &size), QB_DEV_NODATAAREA);

  ASSERT_EQ(ToOp(mover), QB_OK);
  void* at = nullptr;
  ASSERT_EQ(image->GetImagePtr(96, 0, 2, &at), QB_OK);
  EXPECT_EQ(at, output);
  // A pointer that cannot be had takes no hold.
  void* refused = nullptr;
  EXPECT_EQ(image->GetImagePtr(8, 100, 1, &refused), QB_DEV_SIZE);
  EXPECT_EQ(refused, nullptr);

  // Leaving OP waits for the holder.
  EXPECT_EQ(MoveTo(mover, QB_STATE_SAFEOP), QB_OK);
  uint32_t state = 0;
  mover->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_OP);
  EXPECT_EQ(image->ReleaseImagePtr(at), QB_OK);
  mover->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_SAFEOP);
  image->Release();
}

}  // namespace
}  // namespace movertest
