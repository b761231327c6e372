// Chunked bump allocator: requests are served from the current chunk, and a
// new chunk of the chunk size is taken when it is full. No alignment; memory
// is given back only all at once.
#pragma once

#include <cstdint>

namespace QbIoKyr {

class BlockArena {
 public:
  struct Chunk {
    uint64_t size;
    uint64_t used;
    uint8_t* data;
    Chunk* next;
  };

  explicit BlockArena(uint64_t chunkSize = 0) : chunkSize_(chunkSize) {}
  ~BlockArena() { FreeAll(); }
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;

  // Takes effect for chunks taken from now on.
  void SetChunkSize(uint64_t chunkSize) { chunkSize_ = chunkSize; }

  // n bytes, or null when n is not below the chunk size or a new chunk
  // cannot be had.
  void* Allocate(uint64_t n);
  void FreeAll();

  uint64_t ChunkSize() const { return chunkSize_; }
  uint64_t ChunkCount() const { return chunkCount_; }
  uint64_t TotalBytes() const { return totalBytes_; }

 private:
  bool AddChunk();

  uint64_t chunkSize_;
  uint64_t chunkCount_ = 0;
  uint64_t totalBytes_ = 0;
  Chunk* first_ = nullptr;
  Chunk* current_ = nullptr;
};

}  // namespace QbIoKyr
