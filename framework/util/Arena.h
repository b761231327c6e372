// Two-pass bump allocator for structures built from many pieces at start-up.
//
// Pass one runs the whole allocation sequence against an uncommitted arena,
// which only adds up the aligned sizes and answers null. Commit then takes one
// zeroed block of that size plus slack, and pass two replays the same
// sequence and receives pointers into it. The block comes straight from the
// runtime allocator, so an arena works before any module object exists.
#pragma once

#include <cstdint>

namespace QbIoKyr {

class Arena {
 public:
  // The sizing pass starts from this nominal address, so that its paddings
  // resemble those of a real block.
  static constexpr uint64_t kNominalStart = 1024;
  // Absorbs the difference between the paddings of the two passes.
  static constexpr uint64_t kCommitSlack = 128;

  Arena() { Reset(); }
  ~Arena() { Free(); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Back to an empty, uncommitted arena (a committed block is freed).
  void Init();

  // Sizing pass: counts and answers null. Committed: an aligned pointer into
  // the block, or null when the rest of the block cannot hold it (nothing
  // changes then). The alignment is a power of two; 0 counts as 1, anything
  // else answers null.
  void* Allocate(uint64_t size, uint64_t alignment);

  // Takes the block for what the sizing pass counted. On failure nothing
  // changes and the arena goes on counting. A committed arena stays as it is.
  bool Commit();

  // Frees the block; the arena is then empty and uncommitted again.
  void Free();

  void* AllocateZeroed(uint64_t n);
  // A table of n 16-byte entries, aligned to 8 and cleared.
  void* AllocateSlotTable(uint64_t n);

  bool IsCommitted() const { return base_ != nullptr; }
  void* Base() const { return base_; }
  uint64_t Used() const { return used_; }
  uint64_t Capacity() const { return capacity_; }

 private:
  void Reset();

  uint8_t* base_;
  uint64_t cursor_;
  uint64_t used_;
  uint64_t capacity_;
};

}  // namespace QbIoKyr
