// The CoE values of all modules in one block, sized once at start-up: one
// region per data kind, padded to the alignment, and in it every module's
// own place for each kind its dictionary uses. Every module's information
// record gets one pointer per kind, at its first entry of that kind.
//
// Sized and assigned in the processing unit's PREOP->SAFEOP (configuration
// context); the cycle only reads through the pointers handed out.
#pragma once

#include <cstdint>

#include "core/DataKinds.h"
#include "framework/util/SdkVector.h"

namespace QbIoKyr {

struct IMotorModule;

// Slot order is binding (slot 0 first); no virtual destructor.
struct IModuleDataStore {
  virtual void Destroy(uint32_t flags) = 0;                                      // 0
  virtual uint32_t GetAlignment() = 0;                                           // 1
  virtual uint8_t* GetKindBase(uint16_t kind) = 0;                               // 2
  virtual uint32_t GetKindCount(uint16_t kind) = 0;                              // 3
  virtual uint8_t* GetBlock() = 0;                                               // 4
  virtual uint32_t GetBlockSize() = 0;                                           // 5
  virtual uint8_t GetModuleKindCount(uint16_t kind, uint32_t moduleRow) = 0;     // 6
  virtual uint8_t* GetKindCountArray(uint16_t kind) = 0;                         // 7
  virtual uint8_t* GetCountBlock() = 0;                                          // 8
  virtual uint32_t GetCountBlockSize() = 0;                                      // 9
  virtual void Size(const SdkVector<IMotorModule*>& modules, uint32_t alignment) = 0;  // 10
  virtual void Assign(const SdkVector<IMotorModule*>& modules) = 0;             // 11
};

class ModuleDataStore final : public IModuleDataStore {
 public:
  ModuleDataStore() = default;
  ModuleDataStore(const ModuleDataStore&) = delete;
  ModuleDataStore& operator=(const ModuleDataStore&) = delete;
  ~ModuleDataStore();

  // Ends a store made in place (flags 0) or by NewComponentObject (bit 0).
  void Destroy(uint32_t flags) override;
  uint32_t GetAlignment() override { return alignment_; }
  // Kinds outside 1 to 49 (and rows outside the sized modules) answer null
  // and 0, so a wrong argument reads nothing beyond the store.
  uint8_t* GetKindBase(uint16_t kind) override;
  uint32_t GetKindCount(uint16_t kind) override;
  uint8_t* GetBlock() override { return block_; }
  uint32_t GetBlockSize() override { return blockSize_; }
  uint8_t GetModuleKindCount(uint16_t kind, uint32_t moduleRow) override;
  uint8_t* GetKindCountArray(uint16_t kind) override;
  uint8_t* GetCountBlock() override { return countBlock_; }
  uint32_t GetCountBlockSize() override { return countBlockSize_; }
  // Counts every entry of every module's dictionary by kind, then makes the
  // zeroed value block. A second sizing first frees the blocks of the first
  // and clears every listed module's data pointers, so that no module keeps
  // a pointer into freed storage and the next Assign hands out new ones.
  // An alignment of 0 is taken as 1.
  void Size(const SdkVector<IMotorModule*>& modules, uint32_t alignment) override;
  // Gives every module, for each kind of its dictionary, one pointer into
  // the kind's region, at its first entry of that kind; the regions fill in
  // module order. A pointer already set is kept.
  void Assign(const SdkVector<IMotorModule*>& modules) override;

  // Item size x count of the kind, padded to the alignment.
  uint32_t GetAlignedSize(uint16_t kind) const;
  // Modules of the last sizing: the length of every kind's count array.
  uint32_t ModuleCount() const { return moduleCount_; }

 private:
  void Free();

  uint8_t* block_ = nullptr;
  uint32_t alignment_ = 0;
  uint32_t blockSize_ = 0;
  uint32_t countBlockSize_ = 0;
  uint32_t itemCounts_[kDataKindCount] = {};
  uint32_t alignedSizes_[kDataKindCount] = {};  // kinds 1 to 49
  uint8_t* kindBases_[kDataKindCount] = {};     // kinds 1 to 49
  uint8_t* countBlock_ = nullptr;
  uint8_t* moduleCounts_[kDataKindCount] = {};
  uint32_t moduleCount_ = 0;
};

}  // namespace QbIoKyr
