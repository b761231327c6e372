// The component information record: texts, number, flag and the three
// blocks in 16384-byte units with their refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/object/ObjectMemory.h"
#include "simulation/ComponentInfo.h"
#include "simulation/IoModuleSimulation.h"

namespace simtest {
namespace {

using namespace QbIoKyr;
using Core::Simulation::ComponentInfo;

// Takes the object's reference on construction and gives it back at the end of the scope, also
// when an ASSERT leaves the test early.
struct Held {
  Held() : info(NewComponentObject<ComponentInfo>()) { info->AddRef(); }
  ~Held() { info->Release(); }
  ComponentInfo* info;
};

// size works both ways: it goes in as the buffer's capacity and comes back as the length of the
// data, or as the length needed when the buffer is too small.
QbResult Read(ComponentInfo* info, uint32_t pid, std::vector<uint8_t>& buffer, uint32_t& size) {
  size = uint32_t(buffer.size());
  void* data = buffer.data();
  return info->GetObjPara(pid, size, data, 0);
}

TEST(ComponentInfoTest, BlocksKeepTheirFirstLength) {
  for (uint32_t pid : {ComponentInfo::kPidFirstData, ComponentInfo::kPidSecondData, ComponentInfo::kPidThirdData}) {
    SCOPED_TRACE(pid);
    Held held;
    // 32768 is two units of 16384; the read buffer is larger, so the returned size is seen to be
    // the data's and not the buffer's.
    std::vector<uint8_t> buffer(40000), written(32768);
    for (size_t i = 0; i < written.size(); ++i) written[i] = uint8_t(i * 7);
    uint32_t size = 0;
    EXPECT_EQ(Read(held.info, pid, buffer, size), QB_DEV_INVALIDVALUE);  // never written
    // 10000 is no multiple of 16384. The refused write does not fix the length either, since the
    // next one with 32768 succeeds.
    EXPECT_EQ(held.info->SetObjPara(pid, 10000, written.data(), 0), QB_DEV_SIZE);
    ASSERT_EQ(held.info->SetObjPara(pid, 32768, written.data(), 0), QB_OK);
    ASSERT_EQ(Read(held.info, pid, buffer, size), QB_OK);
    EXPECT_EQ(size, 32768u);
    EXPECT_EQ(std::memcmp(buffer.data(), written.data(), 32768), 0);
    // A whole unit, but not the length fixed by the first accepted write.
    EXPECT_EQ(held.info->SetObjPara(pid, 16384, written.data(), 0), QB_DEV_SIZE);
    std::vector<uint8_t> small(16384);
    // One unit of room for two units of data: the call fails, yet size reports the 32768 bytes
    // needed.
    EXPECT_EQ(Read(held.info, pid, small, size), QB_DEV_SIZE);
    EXPECT_EQ(size, 32768u);
    // The fixed length replaces the data.
    std::vector<uint8_t> again(32768, 0x5A);
    ASSERT_EQ(held.info->SetObjPara(pid, 32768, again.data(), 0), QB_OK);
    ASSERT_EQ(Read(held.info, pid, buffer, size), QB_OK);
    // Byte 100 held 700 % 256 = 188 before, so 0x5A can only come from the second write.
    EXPECT_EQ(buffer[100], 0x5A);
  }
}

TEST(ComponentInfoTest, TextsNumberAndFlag) {
  Held held;
  std::vector<uint8_t> buffer(100);
  uint32_t size = 0;
  // A text always takes 256 bytes, so 100 are refused even though nothing has been written yet.
  EXPECT_EQ(Read(held.info, ComponentInfo::kPidFirstText, buffer, size), QB_DEV_SIZE);
  EXPECT_EQ(size, 256u);
  char text[256] = "Simulated carrier A";
  EXPECT_EQ(held.info->SetObjPara(ComponentInfo::kPidSecondText, 100, text, 0), QB_DEV_SIZE);
  ASSERT_EQ(held.info->SetObjPara(ComponentInfo::kPidSecondText, 256, text, 0), QB_OK);
  buffer.assign(300, 0xEE);
  ASSERT_EQ(Read(held.info, ComponentInfo::kPidSecondText, buffer, size), QB_OK);
  EXPECT_EQ(size, 256u);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), "Simulated carrier A");
  // The filler byte just behind the text is untouched: the read writes 256 bytes and no more.
  EXPECT_EQ(buffer[256], 0xEE);
  const uint32_t number = 42;
  EXPECT_EQ(held.info->SetObjPara(ComponentInfo::kPidNumber, 2, &number, 0), QB_DEV_SIZE);
  ASSERT_EQ(held.info->SetObjPara(ComponentInfo::kPidNumber, 4, &number, 0), QB_OK);
  buffer.assign(8, 0);
  ASSERT_EQ(Read(held.info, ComponentInfo::kPidNumber, buffer, size), QB_OK);
  EXPECT_EQ(size, 4u);
  // 42 fits in the lowest byte, which comes first on a little-endian machine.
  EXPECT_EQ(buffer[0], 42);
  const uint8_t flag = 1;
  ASSERT_EQ(held.info->SetObjPara(ComponentInfo::kPidFlag, 1, &flag, 0), QB_OK);
  std::vector<uint8_t> none;
  // With a capacity of 0 the call serves as a query for the length.
  EXPECT_EQ(Read(held.info, ComponentInfo::kPidFlag, none, size), QB_DEV_SIZE);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(held.info->GetObjPara(ComponentInfo::kPidFlag, size, *reinterpret_cast<void**>(&buffer), 1),
            QB_DEV_SELECTOR);
  EXPECT_EQ(held.info->SetObjPara(0x30802F0, 4, &number, 0), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(held.info->SetObjPara(0x30882F0, 4, &number, 0), QbCode(1));
  // The simulated-component interface of the three base slots, and no other.
  void* out = nullptr;
  ASSERT_EQ(held.info->QueryInterface(Core::Simulation::IID_ISimulatedComponent, &out), QB_OK);
  // A successful query hands out a reference of its own, which must go back separately from the
  // one Held keeps.
  static_cast<IBaseInterface*>(out)->Release();
  EXPECT_EQ(held.info->QueryInterface(IID_IAdiImage, &out), QB_DEV_NOIFACE);
}

}  // namespace
}  // namespace simtest
