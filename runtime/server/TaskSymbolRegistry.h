// The stand-in's ITaskSymbolRegistry of one task: it keeps the ADS symbol
// blocks that objects add, lists their symbols, and serves a read or write
// of a symbol by name as a parameter access of the owning object (index
// group = object id, index offset = parameter id) through the object
// server. The blocks stay their owners'; a block must be removed before it
// goes. Add, remove and the lookups may come from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qb/QbInterfaces.h"
#include "qb/QbTasks.h"

namespace qbstandin {

struct TaskSymbol {
  std::string name;
  std::string type;
  uint32_t indexGroup;
  uint32_t indexOffset;
  uint32_t size;
};

class TaskSymbolRegistry final : public ITaskSymbolRegistry {
 public:
  explicit TaskSymbolRegistry(IBaseInterface& owner) : owner_(owner) {}
  TaskSymbolRegistry(const TaskSymbolRegistry&) = delete;
  TaskSymbolRegistry& operator=(const TaskSymbolRegistry&) = delete;

  uint32_t AddRef() override { return owner_.AddRef(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner_.QueryInterface(iid, out); }
  uint32_t Release() override { return owner_.Release(); }
  // A block whose entries do not fit its counts is refused (QB_E_FAIL);
  // the same block twice is refused too.
  QbResult AddSymbolBlock(const void* block) override;
  // QB_E_FAIL for a block that was not added.
  QbResult RemoveSymbolBlock(const void* block) override;

  // --- stand-in side.
  std::vector<TaskSymbol> Symbols() const;
  uint32_t BlockCount() const;
  // Reads (writes) size bytes of the symbol of that name: the owner's
  // GetObjPara (SetObjPara) result; QB_E_NOINTERFACE without the owner,
  // QB_E_FAIL for an unknown name.
  QbResult Read(IObjectServer& server, const std::string& name, uint32_t& size, void* data) const;
  QbResult Write(IObjectServer& server, const std::string& name, uint32_t size, const void* data) const;

 private:
  static bool Parse(const uint8_t* block, std::vector<TaskSymbol>* symbols);
  bool Find(const std::string& name, TaskSymbol* out) const;

  IBaseInterface& owner_;
  mutable std::mutex mutex_;
  std::vector<const uint8_t*> blocks_;
};

}  // namespace qbstandin
