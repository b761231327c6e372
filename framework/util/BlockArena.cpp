/*
 * Hands out consecutive bytes from the newest chunk of a linked list, and walks that list from its
 * first chunk to free everything.
 */
#include "framework/util/BlockArena.h"

#include "qb/QbOsSys.h"

namespace QbIoKyr {

static_assert(sizeof(BlockArena::Chunk) == 32);

bool BlockArena::AddChunk() {
  auto* chunk = static_cast<Chunk*>(QbMemAllocate(sizeof(Chunk), nullptr, 0));
  if (!chunk) return false;
  auto* data = static_cast<uint8_t*>(QbMemAllocate(static_cast<size_t>(chunkSize_), nullptr, 0));
  if (!data) {
    // The chunk is not linked yet, so FreeAll would never reach it.
    QbMemFree(chunk);
    return false;
  }
  *chunk = Chunk{chunkSize_, 0, data, nullptr};
  totalBytes_ += chunkSize_;
  ++chunkCount_;
  if (current_)
    current_->next = chunk;
  else
    first_ = chunk;
  current_ = chunk;
  return true;
}

void* BlockArena::Allocate(uint64_t n) {
  if (n >= chunkSize_) return nullptr;
  // A chunk left behind is not searched again: with size 100 and 90 used, a request for 20
  // abandons the last 10 bytes.
  if (!current_ || n > current_->size - current_->used) {
    if (!AddChunk()) return nullptr;
  }
  uint8_t* p = current_->data + current_->used;
  current_->used += n;
  return p;
}

void BlockArena::FreeAll() {
  Chunk* chunk = first_;
  while (chunk) {
    Chunk* next = chunk->next;
    QbMemFree(chunk->data);
    QbMemFree(chunk);
    chunk = next;
  }
  first_ = nullptr;
  current_ = nullptr;
  chunkCount_ = 0;
  totalBytes_ = 0;
}

}  // namespace QbIoKyr
