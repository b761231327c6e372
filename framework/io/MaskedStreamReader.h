// MaskedStreamReader: a byte stream reader over another one whose bytes are
// masked: every byte is combined with a one-byte key by exclusive or before
// it is interpreted. Peek, Read and Skip work on the unmasked bytes, so a
// caller can skip reserved fields as it would in plain data.
#pragma once

#include <cstdint>

#include "framework/io/ByteStreamReader.h"
#include "framework/util/SharedPtr.h"

namespace QbIoKyr {

class MaskedStreamReader final : public TypedByteReader {
 public:
  MaskedStreamReader(SharedPtr<ByteStreamReader> inner, uint8_t key);

  int32_t Peek(void* destination, int32_t n) override;
  int32_t Read(void* destination, int32_t n) override;
  bool Skip(uint32_t n) override;
  // Also true when the inner reader has failed.
  bool HasFailed() override;

  uint8_t Key() const { return key_; }

 private:
  void Unmask(void* bytes, int32_t n) const;

  SharedPtr<ByteStreamReader> inner_;
  uint8_t key_;
};

}  // namespace QbIoKyr
