// Decoding the module data provider's answers: one whole object of the
// system's own dictionaries, entry by entry as the answer's completion does,
// and single conversions. An answer is decoded once per read, at most once
// in three cycles; budget: well within 1 % of the 250 us cycle, 2.5 us.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/DataKinds.h"
#include "core/ModuleDataProvider.h"
#include "modules/CoeDictionary.h"

namespace {

using namespace QbIoKyr;

class DictionaryStore {
 public:
  DictionaryStore() { Core::CoeDictionaryStore::Create(); }
  ~DictionaryStore() { Core::CoeDictionaryStore::Destroy(); }
};

// An answer of the object: the u16 head with its highest subindex, then a
// byte pattern, long enough for every entry.
std::vector<uint8_t> AnswerFor(const DataDescriptorTable& table) {
  std::vector<uint8_t> answer(64);
  for (size_t i = 0; i < answer.size(); ++i) answer[i] = uint8_t(i * 37 + 11);
  uint16_t highest = 0;
  for (const DataDescriptorEntry& entry : table) highest = entry.subIndex > highest ? entry.subIndex : highest;
  std::memcpy(answer.data(), &highest, sizeof highest);
  return answer;
}

void DecodeObject(benchmark::State& state, Core::CoeSlotTable* (*dictionary)(), uint16_t ordinal) {
  DictionaryStore store;
  Core::CoeSlotTable* slots = dictionary();
  if (!slots || !slots[ordinal]) {
    state.SkipWithError("no dictionary");
    return;
  }
  const DataDescriptorTable& table = *slots[ordinal];
  const std::vector<uint8_t> answer = AnswerFor(table);
  alignas(8) uint8_t values[kDataKindCount][64] = {};
  for (auto _ : state) {
    MemoryReader reader(answer.data(), uint32_t(answer.size()));
    uint32_t seen[kDataKindCount] = {};
    for (const DataDescriptorEntry& entry : table) {
      const uint32_t element = IsArrayDataKind(entry.kind) ? seen[entry.kind]++ : 0;
      ModuleDataProvider::DecodeEntry(reader, entry, values[entry.kind] + element * GetDataTypeSize(entry.kind));
    }
    benchmark::DoNotOptimize(values);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * table.entryCount);
}

void BM_DecodeStandard8000(benchmark::State& state) {
  DecodeObject(state, &Core::CoeDictionaryStore::StandardDictionary, 8);
}
void BM_DecodeStandard9000(benchmark::State& state) {
  DecodeObject(state, &Core::CoeDictionaryStore::StandardDictionary, 10);
}
void BM_DecodeHall45A000(benchmark::State& state) {
  DecodeObject(state, &Core::CoeDictionaryStore::Dictionary45, 11);
}

void BM_ConvertScaledU16ToF32(benchmark::State& state) {
  DataDescriptorEntry entry{};
  entry.readType = CoeValueType::U16;
  entry.storedType = CoeValueType::F32;
  entry.flags = kDescriptorScaled;
  entry.factor.f32 = 0.1f;
  float value = 0;
  uint16_t raw = 0;
  for (auto _ : state) {
    ModuleDataProvider::ConvertValue(raw++, entry, &value);
    benchmark::DoNotOptimize(value);
  }
}

void BM_ConvertSaturatingF64ToI32(benchmark::State& state) {
  DataDescriptorEntry entry{};
  entry.readType = CoeValueType::F64;
  entry.storedType = CoeValueType::I32;
  int32_t value = 0;
  double raw = -3e9;
  for (auto _ : state) {
    ModuleDataProvider::ConvertValue(raw, entry, &value);
    raw += 1e7;
    if (raw > 3e9) raw = -3e9;
    benchmark::DoNotOptimize(value);
  }
}

BENCHMARK(BM_DecodeStandard8000);
BENCHMARK(BM_DecodeStandard9000);
BENCHMARK(BM_DecodeHall45A000);
BENCHMARK(BM_ConvertScaledU16ToF32);
BENCHMARK(BM_ConvertSaturatingF64ToI32);

}  // namespace
