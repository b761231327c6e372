// A module-wide instance read on one thread while another creates and lets
// it go again and again: the reader either takes a reference and uses a live
// object, or gets nothing; it never reaches a destroyed one.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/module/ClassTable.h"
#include "framework/object/ObjectBase.h"
#include "framework/object/ObjectMemory.h"

namespace {

using namespace QbIoKyr;

constexpr QbGuid kSharedClass = QbMakeGuid("{0A1B2C3D-0000-4000-8000-000000000010}");

constinit ModuleSingleton g_shared;
class Shared final : public ObjectBase {
 public:
  Shared() : ObjectBase(kSharedClass) {}
  ~Shared() {
    g_shared.Clear(this);
    alive = false;
  }
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
  std::atomic<bool> alive{true};
};

TEST(SingletonThreadTest, ReaderNeverReachesADestroyedInstance) {
  constexpr int kRounds = 20000;
  std::atomic<bool> done{false};
  std::atomic<int> taken{0};
  std::atomic<int> deadSeen{0};
  std::thread reader([&] {
    while (!done.load()) {
      ComponentObjectRef held = g_shared.Acquire();
      if (!held) continue;
      if (!static_cast<Shared*>(held.Get())->alive.load()) deadSeen.fetch_add(1);
      uint32_t state = 0;
      held->GetObjState(&state);
      taken.fetch_add(1);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    void* out = nullptr;
    ASSERT_EQ(CreateSingleton<Shared>(g_shared, QB_DEV_NOMEMORY, IID_IComponentObject, &out), QB_OK) << i;
    static_cast<IComponentObject*>(out)->Release();
    // The reader may still hold the last one; wait until it has let go.
    while (g_shared.IsSet()) std::this_thread::yield();
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(deadSeen.load(), 0);
  EXPECT_FALSE(g_shared.IsSet());
  RecordProperty("taken", taken.load());
}

}  // namespace
