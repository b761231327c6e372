// What the identity step is tested against: the processing unit's access
// interface with its configuration and a signal-chain cache, look-ups of the
// signal processing that record every call (the chains are the real ones,
// built into the cache), an area binder that places a module's areas in a
// buffer of its own, and modules of one class with their row.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "common/FakeUnitAccess.h"
#include "core/ProcessingUnitInterfaces.h"
#include "modules/support/ModuleRowSupport.h"
#include "signals/CompiledCurves.h"
#include "signals/CurrentTable.h"
#include "signals/ModuleDrive.h"
#include "signals/SampledCurve.h"
#include "signals/SignalChain.h"
#include "signals/SignalChainCache.h"

namespace identitytest {

using namespace moduletest;

// The processing unit as a module reaches it: its configuration (slot 4)
// and the Repository's chain cache (slot 7); nothing else.
class IdentityAccess final : public commontest::FakeUnitAccess {
 public:
  IdentityAccess(KyrConfigBlock& block, SignalChainCacheInterface* chains) : commontest::FakeUnitAccess(block) {
    chainCache = chains;
    objectId = 0x03010010;
    name = "Kyr1";
  }
};

struct CurveCall {
  uint32_t type;
  uint32_t revision;
  uint32_t kind;
};
struct TableCall {
  uint32_t type;
  uint32_t revision;
};
struct ChainCall {
  SignalChainCacheInterface* cache;
  const CurrentTable* table;
  Core::SignalChainParameters block;
  uint32_t kind;
};

// The identity step's look-ups, recording their arguments. A curve is a
// new one per call (none while curves do not apply); a table is one per
// type and revision, as the store keeps them (none while tables are
// missing); a chain is the real one of the table, built into the cache.
// One recorder is installed at a time; identity steps of several tasks
// may call it at once.
class LookupRecorder {
 public:
  LookupRecorder() {
    creators_ = kMemberCreators;
    creators_.createCorrectionCurve = &Curve;
    creators_.currentTableOf = &Table;
    creators_.signalChainOf = &Chain;
    installed_ = this;
    InstallModuleMemberCreators(&creators_);
  }
  ~LookupRecorder() {
    InstallModuleMemberCreators(&kMemberCreators);
    installed_ = nullptr;
  }
  LookupRecorder(const LookupRecorder&) = delete;
  LookupRecorder& operator=(const LookupRecorder&) = delete;

  // The table the recorder answers for the key, made on first use.
  SharedPtr<CurrentTable> TableOf(uint32_t type, uint32_t revision) {
    std::lock_guard<std::mutex> hold(lock_);
    return TableLocked(type, revision);
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    curves.clear();
    threads.clear();
    tables.clear();
    chains.clear();
  }

  bool curvesApply = true;
  bool tablesExist = true;
  std::vector<CurveCall> curves;
  // The thread of each curve call: the task the identity step ran in.
  std::vector<std::thread::id> threads;
  std::vector<TableCall> tables;
  std::vector<ChainCall> chains;
  SharedPtr<SampledCurve> lastCurve;

 private:
  SharedPtr<CurrentTable> TableLocked(uint32_t type, uint32_t revision) {
    SharedPtr<CurrentTable>& table = made_[{type, revision}];
    if (!table) table = MakeShared<CurrentTable>(1, 1.0, 0.0);
    return table;
  }

  static SharedPtr<SampledCurve> Curve(uint32_t type, uint32_t revision, uint32_t kind) {
    LookupRecorder& r = *installed_;
    std::lock_guard<std::mutex> hold(r.lock_);
    r.curves.push_back({type, revision, kind});
    r.threads.push_back(std::this_thread::get_id());
    static constexpr double kSamples[2] = {0.0, 1.0};
    r.lastCurve = r.curvesApply ? MakeSharedSampledCurve(kSamples, 2, 0.1, SampledCurve::kModeLinear)
                                : SharedPtr<SampledCurve>{};
    return r.lastCurve;
  }
  static SharedPtr<CurrentTable> Table(uint32_t type, uint32_t revision) {
    LookupRecorder& r = *installed_;
    std::lock_guard<std::mutex> hold(r.lock_);
    r.tables.push_back({type, revision});
    return r.tablesExist ? r.TableLocked(type, revision) : SharedPtr<CurrentTable>{};
  }
  static SharedPtr<SignalChain> Chain(SignalChainCacheInterface* cache, const SharedPtr<CurrentTable>& table,
                                      const Core::SignalChainParameters& block, uint32_t kind) {
    LookupRecorder& r = *installed_;
    {
      std::lock_guard<std::mutex> hold(r.lock_);
      r.chains.push_back({cache, table.Get(), block, kind});
    }
    return SignalChain::GetOrCreate(cache, table, block, ModuleKindLimits(kind));
  }

  static inline LookupRecorder* installed_ = nullptr;
  std::mutex lock_;
  std::map<std::pair<uint32_t, uint32_t>, SharedPtr<CurrentTable>> made_;
  ModuleMemberCreators creators_{};
};

// Places every area it binds in its own buffer, one after the other, so
// that an element area's elements lie next to each other as in a process
// image; Rewind starts over at another place.
class BufferBinder final : public AreaPointerSource {
 public:
  void* AcquirePointer(const AreaLink& link) override {
    const uint32_t size = link.size ? link.size : 2;
    if (next + size > sizeof bytes) return nullptr;
    void* at = &bytes[next];
    next += size;
    return at;
  }
  void ReleasePointer(const AreaLink&, void** holder) override { *holder = nullptr; }

  void BindAll(IMotorModule* module) {
    for (DataArea* area : *module->GetDataAreas()) area->BindThrough(*this);
  }
  void UnbindAll(IMotorModule* module) {
    for (DataArea* area : *module->GetDataAreas()) area->UnbindThrough(*this);
  }
  void Rewind(uint32_t at) { next = at; }

  alignas(8) uint8_t bytes[8192] = {};
  uint32_t next = 0;
};

// The owner of the modules' drive records as far as a drive asks it: no
// counts kept, no pattern.
class QuietDriveOwner final : public ModuleDriveOwner {
 public:
  void CountState(uint32_t, uint32_t) override {}
  const CoilCurrentPattern* GetCoilPattern() override { return nullptr; }
};

inline DataArea* AreaNamed(IMotorModule* module, const char* name) {
  for (DataArea* area : *module->GetDataAreas())
    if (std::strcmp(area->GetName(), name) == 0) return area;
  return nullptr;
}

// An identity of the given revision key and minor revision.
inline ModuleIdentity IdentityOfKey(uint32_t key, uint32_t minor = 0xFA, uint32_t serial = 7) {
  return ModuleIdentity{0x00000ACE, 0x00C0FFEE, (key << 16) | minor, serial};
}

// One module of the type code's class in its row, with the processing unit
// behind its registry link.
struct IdentityModule {
  explicit IdentityModule(uint32_t code) : module(MakeModuleOfCode(code)), rows{module->Motor()} {
    rows.registry.access = &access;
    rows.Bind();
    module->Motor()->SetRegistry(&rows.registry);
  }
  IMotorModule* operator->() const { return module->Motor(); }
  IMotorModule* Motor() const { return module->Motor(); }
  // The module as its class, which the test names.
  template <typename C>
  C& As() const {
    return *static_cast<C*>(module->Motor());
  }
  uint16_t Word() { return rows.table.ReadStatusWord(rows.HandleOf(0)); }
  bool Has(uint16_t bits) { return (Word() & bits) == bits; }
  void Set(uint16_t bits) { rows.table.SetStatusBits(rows.HandleOf(0), bits); }
  void Clear(uint16_t bits) { rows.table.ClearStatusBits(rows.HandleOf(0), bits); }

  std::unique_ptr<AnyModule> module;
  ModuleRows rows;
  SignalChainCache cache;
  IdentityAccess access{rows.config, &cache};
};

}  // namespace identitytest
