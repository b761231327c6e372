// Arbitrary start requests against systems of 0 to 4048 modules: the
// request is parsed and checked in the parameter write, and an accepted one
// is run by the cycle. Every number the selection holds must name a module,
// the selection must stay within what its text can describe (the parse
// never walks a range past the modules), a refused request starts nothing,
// and an accepted one starts and finishes exactly the modules it lists.
//
// Input: u16 module count (modulo 4049), a mode byte (bit 0: Standstill,
// else Movement), a flag byte (bit 0: pass the request's own length instead
// of 1028 bytes), then the request, cut or padded with zeros to 1028 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "signals/TeachingProcedure.h"
#include "tests/core/fakes/FakeMotorModule.h"

namespace {

using namespace QbIoKyr;

constexpr uint32_t kMaxModules = 4048;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Every module teaches while movers pass; every seventh one also at
// standstill, so that a Standstill selection meets refusals.
class FuzzModule final : public coretest::FakeMotorModule {
 public:
  uint32_t starts = 0;
  uint32_t finishes = 0;

  bool IsReady() override { return true; }
  bool IsModuleDataReceived() override { return true; }
  bool IsRevision18OrLater() override { return true; }
  bool SupportsTeachingMode(uint32_t mode) override {
    return mode == TeachingProcedure::kMovement || (mode == TeachingProcedure::kStandstill && objectId % 7 == 0);
  }
  void StartTeaching() override { ++starts; }
  void FinishTeaching() override { ++finishes; }
};

FuzzModule g_modules[kMaxModules];
KyrConfigBlock g_config;
ObjectRegistry g_registry;

void BuildSystem(uint32_t count) {
  g_registry.config = &g_config;
  g_registry.modules.Clear();
  for (uint32_t i = 0; i < count; ++i) {
    g_modules[i].objectId = 0x03030000 + i;
    g_modules[i].starts = g_modules[i].finishes = 0;
    g_registry.modules.PushBack(&g_modules[i]);
  }
}

uint64_t TextNumbers(const uint8_t* text, size_t size) {
  uint64_t numbers = 0;
  for (size_t i = 0; i < size && text[i] != 0; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    const bool digitBefore = i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9';
    if (digit && !digitBefore) ++numbers;
  }
  return numbers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t count = uint32_t(data[0] | data[1] << 8) % (kMaxModules + 1);
  const uint32_t mode = (data[2] & 1) ? TeachingProcedure::kStandstill : TeachingProcedure::kMovement;
  const bool ownLength = (data[3] & 1) != 0;
  const size_t given = size - 4;
  std::vector<uint8_t> request(ownLength ? given : TeachingProcedure::kRequestSize, 0);
  if (!request.empty()) std::memcpy(request.data(), data + 4, std::min(given, request.size()));

  BuildSystem(count);
  TeachingProcedure procedure(nullptr, &g_registry);
  Check(procedure.Init(&g_registry, reinterpret_cast<FileSystemAccess*>(&g_config), nullptr) == QB_OK);
  for (int i = 0; i < 3; ++i) procedure.RunCycle();
  Check(*procedure.GetState() == TeachingProcedure::kStateIdle);

  const QbResult result = procedure.Write(uint32_t(request.size()), request.data(), mode);
  const SdkVector<uint32_t>& ids = procedure.Selection().Ids();
  if (result == QB_OK) {
    Check(request.size() == TeachingProcedure::kRequestSize);
    for (uint32_t id : ids) Check(id >= 1 && id <= count);
    const uint64_t numbers = TextNumbers(request.data() + 4, TeachIdTable::kSelectionSize);
    Check(ids.Size() <= std::max<uint64_t>(numbers, 1) * count);
  }

  procedure.RunCycle();
  uint64_t started = 0;
  for (uint32_t i = 0; i < count; ++i) started += g_modules[i].starts;
  if (result != QB_OK) {
    Check(started == 0);
    Check(*procedure.GetState() == TeachingProcedure::kStateIdle);
    return 0;
  }
  Check(started == ids.Size());
  Check(*procedure.GetState() == TeachingProcedure::kStateRunning);

  // A Movement run ends on Stop, a Standstill run at its time-out.
  if (mode == TeachingProcedure::kMovement) Check(procedure.Stop() == QB_OK);
  for (uint32_t i = 0; i <= TeachingProcedure::kTimeOut && *procedure.GetState() == TeachingProcedure::kStateRunning;
       ++i) {
    procedure.RunCycle();
  }
  Check(*procedure.GetState() == TeachingProcedure::kStateCheck);
  for (uint32_t i = 0; i < count; ++i) Check(g_modules[i].finishes == g_modules[i].starts);
  return 0;
}
