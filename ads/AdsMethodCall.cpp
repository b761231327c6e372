/*
 * Marshals a method call from request bytes to a callee and its results back into a response
 * buffer. InvokeMethod first walks the parameters and gives their slots addresses in the request
 * and response. It then builds either one parameter block or a list of 64-bit words, has the
 * backend make the call, and finally closes gaps in the outputs. The passes share one slot table:
 * parameter slots come first, and extra slots for array bounds follow in parameter order, so a
 * pass that uses the bounds must restart at the first one. GuardedInvokeMethod turns exceptions
 * into an error code.
 */
#include "ads/AdsMethodCall.h"

#include <cstring>

#include "ads/AdsCodes.h"
#include "ads/AdsEntries.h"
#include "ads/AdsTypeNames.h"

namespace QbIoKyr {

namespace {

// The string type: {0x18071995, ..., 00 00 00 00 00 00 00 1A}.
bool IsStringType(const uint8_t* parameter) {
  static constexpr uint8_t kTail[8] = {0, 0, 0, 0, 0, 0, 0, 0x1A};
  return AdsLoad32(parameter + ParameterEntryField::kTypeGuid) == 0x18071995u &&
         std::memcmp(parameter + ParameterEntryField::kTypeGuid + 8, kTail, 8) == 0;
}

uint32_t ParameterFlags(const uint8_t* p) { return AdsLoad32(p + ParameterEntryField::kFlags); }
uint32_t BoundsDimensions(uint32_t flags) { return (flags & kParamFlagBoundsMask) >> 4; }

// Rounds up by integer division, so the alignment need not be a power of two but must not be 0: 10
// with alignment 4 gives 13 / 4 * 4 = 12.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Keeps AlignUp from dividing by 0 and caps the alignment inside the parameter block at 8 bytes.
uint64_t BlockAlignment(uint32_t alignment) {
  if (alignment == 0) return 1;
  return alignment < 8 ? alignment : 8;
}

// An element count held in a parameter of 1, 2, 4 or 8 bytes.
bool ReadCount(const uint8_t* at, uint32_t size, uint64_t* count) {
  if (!at || (size != 1 && size != 2 && size != 4 && size != 8)) return false;
  *count = 0;
  // Copies just size bytes into the low end of a count cleared beforehand, which relies on
  // little-endian order: the bytes 34 12 read as 0x1234.
  std::memcpy(count, at, size);
  return true;
}

const uint8_t* Pointer(uint64_t reference) { return reinterpret_cast<const uint8_t*>(reference); }

}  // namespace

uint32_t NoMethodCallBackend::CallPlc(const AdsMethodFunction&, uint8_t*, uint32_t, uint64_t) {
  return kAdsErrorInvalidState;
}

uint32_t NoMethodCallBackend::CallX64(const AdsMethodFunction&, const uint64_t*, uint32_t, uint64_t, uint64_t*,
                                      uint64_t*) {
  return kAdsErrorInvalidState;
}

uint32_t NoMethodCallBackend::QueryInterface(void*, const uint8_t*, void**) { return kAdsErrorInvalidState; }

// A failure returns before *outputLength is written, but bytes of output may already have changed,
// because bounds and by-reference values are prepared there before the call.
uint32_t InvokeMethod(IMethodCallBackend& backend, const uint8_t* methodEntry, void* instance, uint32_t inputSize,
                      const void* input, uint32_t* outputLength, void* output, uint64_t context,
                      bool adjustInstance, bool outputIsReturn) {
  if (!instance) return kAdsErrorNotAllowed;
  if (!methodEntry || !outputLength) return kAdsErrorInvalidParameter;
  const uint32_t room = *outputLength;
  if ((room && !output) || (inputSize && !input)) return kAdsErrorInvalidParameter;
  auto* in = static_cast<uint8_t*>(const_cast<void*>(input));
  auto* out = static_cast<uint8_t*>(output);

  MethodParameterLayout layout;
  if (const uint32_t r = layout.Init(methodEntry, output, 0))
    return r == kAdsErrorInvalidSize ? kAdsErrorNotFound : r;
  if (outputIsReturn) layout.returnSize = room;
  const uint32_t returnSize = layout.returnSize;
  if (returnSize > room) return kAdsErrorInvalidSize;
  const uint32_t count = layout.parameterCount;
  const uint32_t slotCount = count + layout.boundsSlots;

  // Parameters in order: inputs take their bytes from the request, outputs
  // their room from the response behind the return value.
  uint64_t consumed = 0, used = returnSize;
  // Index of the next bounds slot. These lie behind the parameter slots and are handed out in
  // parameter order, one for a parameter however many dimensions it has.
  uint32_t hidden = count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = MethodParameter(methodEntry, i);
    if (!p) return kAdsErrorNotFound;
    const uint32_t flags = ParameterFlags(p);
    const uint32_t type = AdsLoad32(p + ParameterEntryField::kAdsType);
    const uint16_t lengthParameter = AdsLoad16(p + ParameterEntryField::kLengthParameter);
    const bool byReference = (flags & kParamFlagByReference) != 0;
    const bool isInput = (flags & kParamFlagInput) != 0, isOutput = (flags & kParamFlagOutput) != 0;
    MethodParameterSlot& slot = layout.slots[i];
    slot.byReference = byReference ? 1 : 0;
    slot.floating = (!byReference && (type == 4 || type == 5)) ? 1 : 0;
    slot.pointerBack = (flags & kParamFlagPointerBack) ? 1 : 0;
    slot.alignment = AdsLoad32(p + ParameterEntryField::kAlignment);
    uint64_t size = AdsLoad32(p + ParameterEntryField::kSize);

    // lengthParameter counts from 1, with 0 for none. For the third parameter i is 2, so 1 and 2
    // name earlier parameters whose slots are already set up, while 3 would be the parameter
    // itself and is refused.
    if (byReference && lengthParameter) {
      // The element count is an earlier parameter's input value.
      if (lengthParameter > i) return kAdsErrorInvalidParameter;
      const MethodParameterSlot& held = layout.slots[lengthParameter - 1];
      uint64_t elements = 0;
      if (held.byReference || !ReadCount(Pointer(held.inputReference), held.size, &elements))
        return kAdsErrorInvalidParameter;
      // Sizes are 64-bit products; what does not fit its side's bytes is
      // refused below.
      if (elements && size > UINT64_MAX / elements) return kAdsErrorInvalidSize;
      size *= elements;
    }
    MethodParameterSlot* bounds = nullptr;
    const uint32_t dimensions = byReference ? BoundsDimensions(flags) : 0;
    if (dimensions) {
      if (!input || !output) return kAdsErrorInvalidParameter;
      const uint32_t pairs = 8 * dimensions;
      if (consumed + pairs > inputSize) return kAdsErrorInvalidSize;
      for (uint32_t d = 0; d < dimensions; ++d) {
        const uint32_t lower = AdsLoad32(in + consumed + 8 * d), upper = AdsLoad32(in + consumed + 8 * d + 4);
        if (upper < lower) return kAdsErrorInvalidParameter;
        // Both bounds are inclusive and the sum is formed in 64 bits: 1..10 gives 10 elements, and
        // 0..0xFFFFFFFF gives 2^32 instead of wrapping to 0, which the next line refuses.
        const uint64_t elements = uint64_t(upper) - lower + 1;
        if (size > 0xFFFFFFFFu || elements > 0xFFFFFFFFu) return kAdsErrorInvalidSize;
        size *= elements;
      }
      bounds = &layout.slots[hidden++];
      bounds->size = pairs;
      bounds->alignment = 8;
      bounds->byReference = 1;
      bounds->input = 1;
      bounds->inputReference = reinterpret_cast<uint64_t>(in + consumed);
      consumed += pairs;
    }
    if (byReference && isInput && IsStringType(p)) {
      // The text must end inside the input bytes that remain.
      const uint64_t remaining = inputSize - consumed;
      const void* nul = remaining ? std::memchr(in + consumed, 0, remaining) : nullptr;
      if (!nul) return kAdsErrorInvalidSize;
      // The size passed on counts the terminator and replaces the declared size, so the text abc
      // takes 4 bytes of the request.
      size = uint64_t(static_cast<const uint8_t*>(nul) - (in + consumed)) + 1;
    }
    if (size > 0xFFFFFFFFu) return kAdsErrorInvalidSize;
    slot.size = uint32_t(size);
    if (isInput) {
      if (consumed + size > inputSize) return kAdsErrorInvalidSize;
      slot.inputReference = reinterpret_cast<uint64_t>(in + consumed);
      consumed += size;
    }
    if (isOutput) {
      if (bounds) {
        // The bounds go ahead of the array into the answer; the callee is
        // given that copy.
        if (used + bounds->size > room) return kAdsErrorInvalidSize;
        std::memcpy(out + used, Pointer(bounds->inputReference), bounds->size);
        bounds->inputReference = bounds->outputReference = reinterpret_cast<uint64_t>(out + used);
        used += bounds->size;
      }
      if (used + size > room) return kAdsErrorInvalidSize;
      slot.outputReference = reinterpret_cast<uint64_t>(out + used);
      // The callee gets the response bytes themselves, so what it writes is already in place and
      // needs no copy after the call. An in-out value is first seeded from the request; a pure
      // output starts as zeros.
      if (byReference && !slot.pointerBack) {
        if (isInput)
          std::memmove(out + used, Pointer(slot.inputReference), size);
        else
          std::memset(out + used, 0, size);
        slot.inputReference = slot.outputReference;
      }
      used += size;
    }
  }
  if (consumed != inputSize) return kAdsErrorInvalidSize;

  const AdsMethodFunction function{instance, AdsLoad32(methodEntry + MethodEntryField::kVtableIndex),
                                   uint8_t(adjustInstance ? 1 : 0)};
  const uint32_t methodFlags = AdsLoad32(methodEntry + MethodEntryField::kMethodFlags);
  if (methodFlags & 0x1) {
    // PLC convention: one parameter block.
    if (slotCount > kMethodBlockBytes) return kAdsErrorInvalidSize;
    uint16_t offsets[kMethodBlockBytes];
    uint64_t pos = 8;
    // Appends one slot to the block and records where it went. From pos 8, a 2-byte value lands at
    // 8, a following 4-byte value with alignment 4 at 12, and a reference after that at 16. The
    // offset is narrowed to 16 bits, but a position past the block ends the call before it is
    // used.
    auto place = [&](uint32_t s) {
      const MethodParameterSlot& slot = layout.slots[s];
      if (slot.byReference) {
        pos = AlignUp(pos, 8);
        offsets[s] = uint16_t(pos);
        pos += 8;
      } else {
        pos = AlignUp(pos, BlockAlignment(slot.alignment));
        offsets[s] = uint16_t(pos);
        pos += slot.size;
      }
      return pos <= kMethodBlockBytes;
    };
    hidden = count;
    // Bounds are placed in this pass even when their array is a pure output, whose own pointer
    // goes behind the return area in the loop below.
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t flags = ParameterFlags(MethodParameter(methodEntry, i));
      if (layout.slots[i].byReference && BoundsDimensions(flags) && !place(hidden++)) return kAdsErrorInvalidSize;
      if ((flags & kParamFlagInput) && !place(i)) return kAdsErrorInvalidSize;
    }
    pos = AlignUp(pos, BlockAlignment(layout.returnAlignment));
    const uint64_t returnAt = pos;
    pos += returnSize;
    if (pos > kMethodBlockBytes) return kAdsErrorInvalidSize;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t flags = ParameterFlags(MethodParameter(methodEntry, i));
      // In-out parameters already have a place from the first pass; a second one here would
      // overwrite their offset.
      if ((flags & kParamFlagOutput) && !(flags & kParamFlagInput) && !place(i)) return kAdsErrorInvalidSize;
    }
    const uint64_t blockSize = AlignUp(pos, 16);
    if (blockSize > kMethodBlockBytes) return kAdsErrorInvalidSize;

    alignas(16) uint8_t block[kMethodBlockBytes];
    std::memset(block, 0, blockSize);
    std::memcpy(block, &instance, 8);
    hidden = count;
    // A reference puts its address into the block, a value its bytes; a value without an input
    // reference keeps the zeros.
    auto fill = [&](uint32_t s) {
      const MethodParameterSlot& slot = layout.slots[s];
      if (slot.byReference)
        std::memcpy(block + offsets[s], &slot.inputReference, 8);
      else if (slot.inputReference && slot.size)
        std::memcpy(block + offsets[s], Pointer(slot.inputReference), slot.size);
    };
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t flags = ParameterFlags(MethodParameter(methodEntry, i));
      if (layout.slots[i].byReference && BoundsDimensions(flags)) fill(hidden++);
      if (flags & (kParamFlagInput | kParamFlagOutput)) fill(i);
    }
    if (const uint32_t r = backend.CallPlc(function, block, uint32_t(blockSize), context)) return r;
    if (returnSize) std::memcpy(out, block + returnAt, returnSize);
    for (uint32_t i = 0; i < count; ++i) {
      MethodParameterSlot& slot = layout.slots[i];
      if (!slot.outputReference) continue;
      auto* to = reinterpret_cast<uint8_t*>(slot.outputReference);
      if (!slot.byReference) {
        std::memcpy(to, block + offsets[i], slot.size);
      } else if (slot.pointerBack) {
        // The callee answers a pointer to the value; the answer carries the
        // value behind it.
        std::memcpy(&slot.inputReference, block + offsets[i], 8);
        if (slot.inputReference)
          std::memmove(to, Pointer(slot.inputReference), slot.size);
        else
          std::memset(to, 0, slot.size);
      }
    }
  } else {
    // x64 convention: one word per argument.
    uint64_t words[kMethodMaxWords];
    uint64_t floating = 0;
    uint32_t n = 0;
    // Refusing a word past kMethodMaxWords also keeps the shift below 64, so each word has its own
    // bit in floating.
    auto push = [&](uint64_t word, bool isFloating) {
      if (n == kMethodMaxWords) return false;
      if (isFloating) floating |= uint64_t(1) << n;
      words[n++] = word;
      return true;
    };
    if (returnSize > 8) push(reinterpret_cast<uint64_t>(out), false);
    push(reinterpret_cast<uint64_t>(instance), false);
    hidden = count;
    for (uint32_t i = 0; i < count; ++i) {
      const MethodParameterSlot& slot = layout.slots[i];
      const uint32_t flags = ParameterFlags(MethodParameter(methodEntry, i));
      if (slot.byReference && BoundsDimensions(flags) && !push(layout.slots[hidden++].inputReference, false))
        return kAdsErrorInvalidSize;
      // Starting from 0 zero-extends short values: a 2-byte 0xFFFF is passed as
      // 0x000000000000FFFF, without sign extension.
      uint64_t word = 0;
      if (slot.byReference) {
        word = slot.inputReference ? slot.inputReference : slot.outputReference;
      } else if (slot.size > 8 || !slot.inputReference) {
        // Larger values, and outputs by value, travel by their address.
        word = slot.inputReference ? slot.inputReference : slot.outputReference;
      } else {
        std::memcpy(&word, Pointer(slot.inputReference), slot.size);
      }
      // The floating bit is set just for a value held in the word itself; a floating value sent by
      // address counts as an integer word.
      if (!push(word, slot.floating && slot.size <= 8 && slot.inputReference)) return kAdsErrorInvalidSize;
    }
    uint64_t result = 0, xmm0 = 0;
    if (const uint32_t r = backend.CallX64(function, words, n, floating, &result, &xmm0)) return r;
    if (returnSize >= 1 && returnSize <= 8) {
      if (!layout.returnFloating)
        std::memcpy(out, &result, returnSize);
      else if (returnSize == 8 || returnSize == 4)
        std::memcpy(out, &xmm0, returnSize);  // REAL32: the low 32 bits of XMM0
    }
    for (uint32_t i = 0; i < count; ++i) {
      MethodParameterSlot& slot = layout.slots[i];
      if (!slot.outputReference || !slot.byReference || !slot.pointerBack) continue;
      // The callee stored a pointer to the value at the output.
      uint64_t pointer = 0;
      // The pointer is saved first, since the value it leads to then overwrites the same response
      // bytes.
      std::memcpy(&pointer, reinterpret_cast<uint8_t*>(slot.outputReference), slot.size < 8 ? slot.size : 8);
      auto* to = reinterpret_cast<uint8_t*>(slot.outputReference);
      if (slot.size >= 8 && pointer)
        std::memmove(to, Pointer(pointer), slot.size);
    }
  }

  // Output compaction: arrays sized by a length parameter or bounds take
  // their size after the call; what they leave unused is closed up.
  uint64_t write = returnSize, read = returnSize;
  hidden = count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = MethodParameter(methodEntry, i);
    const uint32_t flags = ParameterFlags(p);
    const MethodParameterSlot& slot = layout.slots[i];
    const uint32_t dimensions = slot.byReference ? BoundsDimensions(flags) : 0;
    // hidden has to advance before inputs are skipped, or later arrays would be matched with the
    // bounds of another parameter.
    const MethodParameterSlot* bounds = dimensions ? &layout.slots[hidden++] : nullptr;
    if (!(flags & kParamFlagOutput)) continue;
    // reserved is the room taken before the call and moves read; real is the part kept and moves
    // write. An array with 40 bytes reserved of which 12 are used moves read by 40 and write by
    // 12.
    uint64_t reserved = slot.size, real = slot.size;
    const uint16_t lengthParameter = AdsLoad16(p + ParameterEntryField::kLengthParameter);
    const uint32_t elementSize = AdsLoad32(p + ParameterEntryField::kSize);
    if (slot.byReference && lengthParameter) {
      const MethodParameterSlot& held = layout.slots[lengthParameter - 1];
      uint64_t elements = 0;
      const uint64_t at = held.outputReference && !held.byReference ? held.outputReference : held.inputReference;
      // The division tests for overrun without overflow: with 40 bytes reserved and 4-byte
      // elements, a count of 11 exceeds 10 and real stays at 40, while 3 gives 12.
      if (ReadCount(Pointer(at), held.size, &elements))
        real = (elementSize && elements > reserved / elementSize) ? reserved : elements * elementSize;
    }
    if (bounds) {
      uint64_t elements = elementSize;
      for (uint32_t d = 0; d < dimensions && elements; ++d) {
        const uint32_t lower = AdsLoad32(Pointer(bounds->outputReference) + 8 * d),
                       upper = AdsLoad32(Pointer(bounds->outputReference) + 8 * d + 4);
        elements = upper < lower ? 0 : elements * (uint64_t(upper) - lower + 1);
        // Capping in the loop keeps the next product inside 64 bits, as reserved fits 32 bits and
        // a dimension has at most 2^32 elements.
        if (elements > reserved) elements = reserved;
      }
      if (elements < real) real = elements;
      // The pairs are added after the cap because they go into the answer whole: 16 of 40 array
      // bytes with one pair make real 24 and reserved 48.
      reserved += bounds->size;
      real += bounds->size;
    }
    // The ranges may overlap, hence memmove. real is at most reserved, so write does not pass read
    // and a move does not reach the bytes of later outputs.
    if (write != read && real) std::memmove(out + write, out + read, real);
    write += real;
    read += reserved;
  }
  *outputLength = uint32_t(write);
  return kAdsOk;
}

uint32_t GuardedInvokeMethod(IMethodCallBackend& backend, const uint8_t* methodEntry, void* instance,
                             uint32_t inputSize, const void* input, uint32_t* outputLength, void* output,
                             uint64_t context, bool adjustInstance, bool outputIsReturn) {
  // An exception leaves InvokeMethod before its last store, so *outputLength still holds the room
  // and not a length.
  try {
    return InvokeMethod(backend, methodEntry, instance, inputSize, input, outputLength, output, context,
                        adjustInstance, outputIsReturn);
  } catch (...) {
    return kAdsErrorCallFault;
  }
}

}  // namespace QbIoKyr
