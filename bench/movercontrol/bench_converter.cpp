// 100 velocity converters' cycles, each with the conversion through its
// part's motion-control track object and a new command of its partner every
// cycle (budget 2 % of the 250 µs cycle, 5 µs). Each converter has its own
// partner and controller slot state. The movers' actual values are written
// into the slots once, as the group's cycle would (its cost is the group's,
// measured apart in BM_ActualValuesOf100Movers).
#include <benchmark/benchmark.h>

#include <memory>
#include <new>
#include <vector>

#include "core/ObjectRegistry.h"
#include "framework/object/ObjectMemory.h"
#include "framework/object/ObjectParameters.h"
#include "movercontrol/ControllerRecords.h"
#include "movercontrol/KConverter.h"
#include "movercontrol/SetpointExchange.h"
#include "server/ConverterPartner.h"
#include "tests/common/KeyedTestPart.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;
using QbIoKyr::KConverterCore::KConverter;

constexpr int kConverters = 100;
constexpr uint32_t kPartId = 0x03030001;
constexpr uint32_t kTrackObjectId = 0x05030001;
constexpr uint64_t kCycleNs = 250000;

struct Converters {
  Converters() : storage(new unsigned char[sizeof(ControllerMoverState) * kConverters + 64]) {
    track.SetConversion(2.0, 1.0, -1.0, 3.0);
    part = NewComponentObject<commontest::KeyedTestPart>();
    part->AddRef();
    part->SetObjectId(kPartId);
    part->length = 1000.0;
    part->record.key = kTrackObjectId;
    part->record.conversion = Query<IMcTrack>(IID_IMcTrack);
    part->record.object = Query<IComponentObject>(IID_IComponentObject);
    registry.AddPart(part);
    auto* base = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(storage.get()) + 63) & ~uintptr_t(63));
    for (int i = 0; i < kConverters; ++i) {
      states.push_back(ConstructMoverState(base + i * sizeof(ControllerMoverState)));
      partners.push_back(std::make_unique<qbstandin::ConverterPartner>(0x05020001 + i, "Partner"));
      qbstandin::ConverterPartner& p = *partners.back();
      p.SetControlWord(0x000F);
      ConverterPartnerTarget target{};
      target.Position = 10.0 * i;
      target.PartKey = kTrackObjectId;
      p.SetTarget(target);
      KConverter* c = NewComponentObject<KConverter>();
      c->AddRef();
      c->SetObjectId(0x05010001 + i);
      const uint64_t in = p.InputAddress();
      const uint64_t out = p.OutputAddress();
      c->SetObjPara(DataAreaPid(KConverterCore::kConverterAreaInput, 0), 8, &in, 0);
      c->SetObjPara(DataAreaPid(KConverterCore::kConverterAreaOutput, 0), 8, &out, 0);
      c->TakeSlot(states.back(), &registry);
      converters.push_back(c);
      records.push_back(std::make_unique<MoverControlRecord>());
      records.back()->Input.ActPartObjectId = kPartId;
      records.back()->EncoderPosition = i;
      PushActualValues(*states.back(), 0, *records.back());
    }
  }
  ~Converters() {
    for (KConverter* c : converters) c->Release();
    for (ControllerMoverState* s : states) s->~ControllerMoverState();
    registry.RemovePart(part);
    part->Release();
  }
  template <typename I>
  I* Query(const QbGuid& iid) {
    void* out = nullptr;
    track.QueryInterface(iid, &out);
    return static_cast<I*>(out);
  }
  // One cycle of every converter, each with a new command of its partner.
  void Cycle(uint64_t t) {
    for (int i = 0; i < kConverters; ++i) {
      partners[i]->NextCommand();
      converters[i]->Cycle(t);
    }
  }
  void PushActual(uint64_t t) {
    for (int i = 0; i < kConverters; ++i) PushActualValues(*states[i], static_cast<uint32_t>(t), *records[i]);
  }

  qbstandin::McTrackObject track{kTrackObjectId, "McTrack"};
  commontest::KeyedTestPart* part = nullptr;
  ObjectRegistry registry;
  std::unique_ptr<unsigned char[]> storage;
  std::vector<ControllerMoverState*> states;
  std::vector<std::unique_ptr<qbstandin::ConverterPartner>> partners;
  std::vector<KConverter*> converters;
  std::vector<std::unique_ptr<MoverControlRecord>> records;
};

void BM_CyclesOf100ConvertersWithCommand(benchmark::State& bench) {
  Converters all;
  uint64_t t = 1'000'000'000;
  for (auto _ : bench) {
    t += kCycleNs;
    all.Cycle(t);
  }
  bench.counters["setpoints"] = static_cast<double>(all.states[0]->SetpointRingCounter.load());
}
BENCHMARK(BM_CyclesOf100ConvertersWithCommand);

// The same converters without commands: conversion and output block only.
void BM_CyclesOf100ConvertersWithoutCommand(benchmark::State& bench) {
  Converters all;
  uint64_t t = 1'000'000'000;
  for (auto _ : bench) {
    t += kCycleNs;
    for (KConverter* c : all.converters) c->Cycle(t);
  }
}
BENCHMARK(BM_CyclesOf100ConvertersWithoutCommand);

// What the group writes for the converters to read, for comparison.
void BM_ActualValuesOf100Movers(benchmark::State& bench) {
  Converters all;
  uint64_t t = 1'000'000'000;
  for (auto _ : bench) {
    t += kCycleNs;
    all.PushActual(t);
  }
}
BENCHMARK(BM_ActualValuesOf100Movers);

}  // namespace
