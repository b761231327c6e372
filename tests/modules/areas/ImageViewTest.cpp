// The module's image view (IAdiImage, area 20) over its corrected-value
// buffer, for every image size of the module types: a table of requests
// (size, offset, area) and their results, with the OP holds on the object
// after each call: one more after a grant, the same after every refusal.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/support/ModuleParents.h"
#include "modules/support/ModuleTestSupport.h"
#include "qb/AllocationCounter.h"
#include "server/Runtime.h"

namespace moduletest {
namespace {

struct Request {
  uint32_t size;
  uint32_t offset;
  uint32_t area;
  QbResult result;
};

// N is the image size; every request is written in terms of it.
// The part the modules register with on their way to PREOP.
constexpr uint32_t kPartId = 0x03040001;

std::vector<Request> RequestsFor(uint32_t n) {
  return {
      {8, 0, 20, QB_OK},
      {8, n - 8, 20, QB_OK},
      {1, n - 1, 20, QB_OK},
      {n, 0, 20, QB_OK},
      {n + 1, 0, 20, QB_DEV_SIZE},
      {16, n - 8, 20, QB_DEV_SIZE},
      {8, n, 20, QB_DEV_INVALIDVALUE},
      {8, n + 8, 20, QB_DEV_INVALIDVALUE},
      {0, 0, 20, QB_DEV_NODATAAREA},
      {8, 0, 19, QB_DEV_NODATAAREA},
      {8, 0, 21, QB_DEV_NODATAAREA},
      {8, 0, 0, QB_DEV_NODATAAREA},
      // Sizes whose sum with the offset wraps in 32 bits.
      {0xFFFFFFFFu, 8, 20, QB_DEV_SIZE},
      {0xFFFFFFF8u, 8, 20, QB_DEV_SIZE},
      {0xFFFFFFFFu - n + 9, n - 8, 20, QB_DEV_SIZE},
      {8, 0xFFFFFFF8u, 20, QB_DEV_INVALIDVALUE},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 20, QB_DEV_INVALIDVALUE},
  };
}

// Code 1026 has a view of no bytes and never hands out a pointer.
std::vector<Request> RequestsForTestModule() {
  return {
      {8, 0, 20, QB_DEV_INVALIDVALUE},
      {1, 0, 20, QB_DEV_INVALIDVALUE},
      {0xFFFFFFFFu, 0, 20, QB_DEV_INVALIDVALUE},
      {0, 0, 20, QB_DEV_NODATAAREA},
      {8, 0, 21, QB_DEV_NODATAAREA},
  };
}

class ImageViewFixture : public ModuleTest {
 protected:
  // Takes the module to OP with a corrected-value buffer of `values` values.
  template <typename C>
  void Run(uint32_t imageSize, uint32_t values, const std::vector<Request>& requests) {
    ModuleObject<C> module;
    SCOPED_TRACE("code " + std::to_string(module->GetTypeCode()));
    buffer.assign(values + 1, 0.0);
    double* first = buffer.data() + 1;
    module->SetParentId(kPartId);
    ASSERT_EQ(module->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    ASSERT_EQ(module->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
    void* out = nullptr;
    ASSERT_EQ(module->QueryInterface(IID_IAdiImage, &out), QB_OK);
    IAdiImage* image = static_cast<IAdiImage*>(out);
    EXPECT_EQ(module->OpLockCount(), 1u);

    // No buffer yet: every request is refused and the hold given back.
    void* pointer = image;
    EXPECT_EQ(image->GetImagePtr(8, 0, 20, &pointer), QB_DEV_NODATAAREA);
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(module->OpLockCount(), 1u);

    module->SetCorrectedValueBuffer(first, first + values - 1);
    uint32_t size = 0;
    ASSERT_EQ(image->GetImageSize(20, &size), QB_OK);
    EXPECT_EQ(size, imageSize);
    EXPECT_EQ(image->GetImagePtr(8, 0, 20, nullptr), QB_E_POINTER);
    EXPECT_EQ(module->OpLockCount(), 1u);

    std::vector<void*> granted;
    for (const Request& r : requests) {
      SCOPED_TRACE("size " + std::to_string(r.size) + " offset " + std::to_string(r.offset) + " area " +
                   std::to_string(r.area));
      pointer = image;
      qbstandin::AllocationScope scope;
      EXPECT_EQ(image->GetImagePtr(r.size, r.offset, r.area, &pointer), r.result);
      EXPECT_EQ(scope.Count(), 0u);
      if (QbSucceeded(r.result)) {
        EXPECT_EQ(pointer, reinterpret_cast<uint8_t*>(first) + r.offset);
        granted.push_back(pointer);
      } else {
        EXPECT_EQ(pointer, nullptr);
      }
      EXPECT_EQ(module->OpLockCount(), 1u + granted.size());
    }
    for (void* held : granted) EXPECT_EQ(image->ReleaseImagePtr(held), QB_OK);
    EXPECT_EQ(module->OpLockCount(), 1u);
    image->Release();
    EXPECT_EQ(module->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    EXPECT_EQ(module->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
  }

  qbstandin::Runtime runtime;
  ParentAtServer part{runtime.server, kPartId, ParentKind::Part};
  std::vector<double> buffer;
};

TEST_F(ImageViewFixture, RequestsOfEveryImageSize) {
  Run<StandardModule<MT0002_TypeInfo>>(256, 32, RequestsFor(256));
  Run<StandardModule<MT0016_TypeInfo>>(256, 32, RequestsFor(256));
  Run<HallModule<MT0257_TypeInfo>>(432, 54, RequestsFor(432));
  // The three shorter hall views lie over the same 54 values.
  Run<HallModule<MT0258_TypeInfo>>(384, 54, RequestsFor(384));
  Run<HallModule<MT0259_TypeInfo>>(368, 54, RequestsFor(368));
  Run<HallModule<MT0260_TypeInfo>>(400, 54, RequestsFor(400));
  Run<HallModuleNuv<MT0513_TypeInfo>>(1080, 135, RequestsFor(1080));
  Run<OnaModule<OnaModule_TypeInfo>>(144, 18, RequestsFor(144));
}

TEST_F(ImageViewFixture, TestModuleNeverHandsOutAPointer) {
  Run<OnaTestModuleLegacy<OnaTestModuleLegacy_TypeInfo>>(0, 0, RequestsForTestModule());
}

TEST_F(ImageViewFixture, OutsideOpTheLockIsRefused) {
  ModuleObject<StandardModule<MT0004_TypeInfo>> module;
  std::vector<double> values(32, 0.0);
  module->SetCorrectedValueBuffer(values.data(), values.data() + 31);
  void* out = nullptr;
  ASSERT_EQ(module->QueryInterface(IID_IAdiImage, &out), QB_OK);
  IAdiImage* image = static_cast<IAdiImage*>(out);
  void* pointer = image;
  EXPECT_EQ(image->GetImagePtr(8, 0, 20, &pointer), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(pointer, nullptr);
  EXPECT_EQ(module->OpLockCount(), 0u);
  uint32_t state = 0;
  module->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_INIT);
  image->Release();
}

TEST_F(ImageViewFixture, AHeldPointerKeepsTheModuleInOp) {
  ModuleObject<StandardModule<MT0004_TypeInfo>> module;
  std::vector<double> values(32, 0.0);
  module->SetCorrectedValueBuffer(values.data(), values.data() + 31);
  module->SetParentId(kPartId);
  ASSERT_EQ(module->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(module->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  void* out = nullptr;
  ASSERT_EQ(module->QueryInterface(IID_IAdiImage, &out), QB_OK);
  IAdiImage* image = static_cast<IAdiImage*>(out);
  void* pointer = nullptr;
  ASSERT_EQ(image->GetImagePtr(256, 0, 20, &pointer), QB_OK);
  EXPECT_EQ(module->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  uint32_t state = 0;
  module->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_OP);
  EXPECT_EQ(image->ReleaseImagePtr(pointer), QB_OK);
  module->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_SAFEOP);
  EXPECT_EQ(module->OpLockCount(), 0u);
  // Given back once more than taken: the object is no longer in OP.
  EXPECT_EQ(image->ReleaseImagePtr(pointer), QB_DEV_INVALIDSTATE);
  image->Release();
  EXPECT_EQ(module->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
}

}  // namespace
}  // namespace moduletest
