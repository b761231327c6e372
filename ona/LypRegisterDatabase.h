// The register database: for every mover row of the MoverTable a copy of
// each of the 33 register kinds of a base unit, in one block laid out at
// start-up, and the compiled-in table of where each kind lies in a base
// unit's register address space per device type.
//
// Written in the cycle by the answer handlers of the module lines, read by
// the base-unit cycle and by parameter reads of the base-unit interfaces,
// without locks: reads copy byte-wise and relaxed, and may see an entry
// while its bytes are being replaced.
#pragma once

#include <cstdint>

#include "core/NeighbourViews.h"
#include "framework/util/Arena.h"

namespace QbIoKyr {

inline constexpr uint32_t kLypRegisterKinds = 33;
inline constexpr uint16_t kLypNodeAddressKind = 8;
inline constexpr uint8_t kLypAnyNode = 255;

struct LypRegisterKind {
  uint32_t elementSize;  // bytes of the entry per mover row
  uint32_t pid;          // answered by the base-unit interface; 0 for kind 0
  uint32_t address[2];   // per device type: start | count << 16; count 0: no such kind
};

// Kinds 0-32.
extern const LypRegisterKind kLypRegisterTable[kLypRegisterKinds];

constexpr uint16_t LypKindStart(uint32_t packed) { return static_cast<uint16_t>(packed & 0xFFFF); }
constexpr uint16_t LypKindCount(uint32_t packed) { return static_cast<uint16_t>(packed >> 16); }

// The kind a register parameter id names, 0 for none.
uint32_t LypKindOfPid(uint32_t pid);

class LypRegisterDatabase final : public LypStartUpSystemInterface {
 public:
  struct EntryView {
    uint8_t* data;
    uint32_t elementSize;
  };

  static LypStartUpSystemInterface* Create();
  void Destroy(uint32_t flags) override;
  // Without a registry 0x80004003; without an initialised base-unit system
  // 0x98110712; a block that cannot be allocated 0x9811070A.
  QbResult Initialize(ObjectRegistry* registry, uint32_t alignment) override;

  bool IsInitialized() const { return ready_; }
  uint32_t RowCount() const { return rows_; }
  uint64_t BlockSize() const { return blockSize_; }
  uint64_t AreaSize(uint32_t kind) const { return areaSize_[kind]; }
  uint64_t AreaStart(uint32_t kind) const { return areaStart_[kind]; }

  // No bounds test: callers pass a kind below 33 and a row below the count.
  EntryView Entry(uint32_t kind, uint32_t row) const;
  // Copies the row's entry of the kind that pid names: null destination
  // 0x80004003, no such id 0x98110703, a size below the element size
  // 0x98110705; the size is never changed.
  QbResult ReadById(uint32_t pid, uint32_t row, uint32_t& size, void* data) const;

 private:
  ObjectRegistry* registry_ = nullptr;
  bool ready_ = false;
  uint32_t rows_ = 0;
  uint64_t blockSize_ = 0;
  uint64_t areaSize_[kLypRegisterKinds] = {};
  uint64_t areaStart_[kLypRegisterKinds] = {};
  Arena arena_;
  uint8_t* block_ = nullptr;
};

}  // namespace QbIoKyr
