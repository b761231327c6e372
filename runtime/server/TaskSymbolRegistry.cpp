/*
 * Stores plain pointers to the added symbol blocks and decodes them afresh on each lookup, so no
 * decoded symbol is kept between calls. One parser serves both as the check at adding time and as
 * the lister later. A read or write by name takes the first matching symbol, asks the object
 * server for its owner and passes the access on. The mutex covers the list and the parsing, but is
 * free again before the owner is called.
 */
#include "server/TaskSymbolRegistry.h"

#include <algorithm>
#include <cstring>

namespace qbstandin {

namespace {
// Copied bytewise because entries may have any length, so a field can lie at an unaligned address.
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
}  // namespace

// With null symbols the block is only checked. The entries start 24 bytes into the block, and
// bytes counts them without those 24.
bool TaskSymbolRegistry::Parse(const uint8_t* block, std::vector<TaskSymbol>* symbols) {
  const uint32_t count = Load32(block), bytes = Load32(block + 4);
  const uint8_t* entry = block + 24;
  uint64_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The fixed part must fit before its fields are read; offset is 64 bits wide, so the sums
    // cannot wrap.
    if (offset + 30 > bytes) return false;
    const uint8_t* e = entry + offset;
    const uint32_t length = Load32(e);
    const uint32_t nameLength = Load16(e + 24), typeLength = Load16(e + 26);
    // Both texts carry one extra byte: a name of 6 and a type of 3 need 30 + 6 + 1 + 3 + 1 = 41
    // bytes. A longer entry passes, and length alone leads to the next one.
    if (length < 30 || offset + length > bytes || 30ull + nameLength + 1 + typeLength + 1 > length) return false;
    if (symbols) {
      const char* name = reinterpret_cast<const char*>(e + 30);
      symbols->push_back({std::string(name, nameLength), std::string(name + nameLength + 1, typeLength),
                          Load32(e + 4), Load32(e + 8), Load32(e + 12)});
    }
    offset += length;
  }
  return offset == bytes;
}

QbResult TaskSymbolRegistry::AddSymbolBlock(const void* block) {
  if (!block) return QB_E_POINTER;
  const auto* bytes = static_cast<const uint8_t*>(block);
  if (!Parse(bytes, nullptr)) return QB_E_FAIL;
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(blocks_.begin(), blocks_.end(), bytes) != blocks_.end()) return QB_E_FAIL;
  blocks_.push_back(bytes);
  return QB_OK;
}

QbResult TaskSymbolRegistry::RemoveSymbolBlock(const void* block) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(blocks_.begin(), blocks_.end(), static_cast<const uint8_t*>(block));
  if (it == blocks_.end()) return QB_E_FAIL;
  blocks_.erase(it);
  return QB_OK;
}

std::vector<TaskSymbol> TaskSymbolRegistry::Symbols() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<TaskSymbol> symbols;
  // Parsed under the lock, so a removal returns only after a running listing has stopped reading
  // the block.
  for (const uint8_t* block : blocks_) Parse(block, &symbols);
  return symbols;
}

uint32_t TaskSymbolRegistry::BlockCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uint32_t(blocks_.size());
}

bool TaskSymbolRegistry::Find(const std::string& name, TaskSymbol* out) const {
  for (const TaskSymbol& symbol : Symbols()) {
    if (symbol.name == name) {
      *out = symbol;
      return true;
    }
  }
  return false;
}

QbResult TaskSymbolRegistry::Read(IObjectServer& server, const std::string& name, uint32_t& size, void* data) const {
  TaskSymbol symbol;
  if (!Find(name, &symbol)) return QB_E_FAIL;
  void* found = nullptr;
  if (QbFailed(server.GetObjectInterface(symbol.indexGroup, IID_IComponentObject, &found)) || !found)
    return QB_E_NOINTERFACE;
  auto* owner = static_cast<IComponentObject*>(found);
  void* buffer = data;
  const QbResult r = owner->GetObjPara(symbol.indexOffset, size, buffer, 0);
  // Gives back the reference from the lookup, whether or not the access succeeded.
  owner->Release();
  return r;
}

QbResult TaskSymbolRegistry::Write(IObjectServer& server, const std::string& name, uint32_t size,
                                   const void* data) const {
  TaskSymbol symbol;
  if (!Find(name, &symbol)) return QB_E_FAIL;
  void* found = nullptr;
  if (QbFailed(server.GetObjectInterface(symbol.indexGroup, IID_IComponentObject, &found)) || !found)
    return QB_E_NOINTERFACE;
  auto* owner = static_cast<IComponentObject*>(found);
  const QbResult r = owner->SetObjPara(symbol.indexOffset, size, data, 0);
  owner->Release();
  return r;
}

}  // namespace qbstandin
