// Calls of methods of published objects: the call context built from a
// MethodInfoEntry and the ADS request bytes, the two calling conventions'
// argument forms, and the output compaction after the call.
//
// The call itself goes through an IMethodCallBackend. The function is
// named by the instance and its virtual-table index, never by an address
// read here: the index comes from a downloaded datatype and the instance
// from a client-reached chain, so only the backend decides whether there is
// a function to call. The module's backend answers 0x712 (this system
// publishes no instance addresses); tests record the marshalled arguments.
//
// Everything here runs in the request context; nothing allocates.
#pragma once

#include <cstdint>

namespace QbIoKyr {

inline constexpr uint32_t kAdsErrorCallFault = 0x72C;  // fault or exception during a method call

// Largest PLC-convention parameter block and x64-convention word count.
inline constexpr uint32_t kMethodBlockBytes = 4096;
inline constexpr uint32_t kMethodMaxWords = 64;

// The method to call: entry vtableIndex of instance's virtual table. With
// adjustInstance set, a PLC-convention call lowers the instance pointer (at
// byte 0 of the block) by the first word of that table before the call.
struct AdsMethodFunction {
  void* instance;
  uint32_t vtableIndex;
  uint8_t adjustInstance;
};

class IMethodCallBackend {
 public:
  // PLC convention: the block (instance pointer, inputs, return area,
  // outputs; a multiple of 16 bytes) is the callee's argument area and is
  // read back after the call; context goes in RBX. 0 after a completed
  // call, 0x712 without a function.
  virtual uint32_t CallPlc(const AdsMethodFunction& function, uint8_t* block, uint32_t blockSize,
                           uint64_t context) = 0;
  // x64 convention: words 1-4 in RCX, RDX, R8, R9 (XMM0-XMM3 for the words
  // whose bit is set in floatingFlags), the rest on the stack above the
  // 32-byte home area. *result is RAX after the call, *xmm0 the low 8 bytes
  // of XMM0. 0 after a completed call, 0x712 without a function.
  virtual uint32_t CallX64(const AdsMethodFunction& function, const uint64_t* words, uint32_t count,
                           uint64_t floatingFlags, uint64_t* result, uint64_t* xmm0) = 0;
  // The instance's QueryInterface (the second slot of its table) asked for
  // the 16-byte interface id iid: 0 with *interface set after a
  // non-negative answer, the failure otherwise, 0x712 without a function.
  // The backend keeps the reference it was given and releases it (the
  // server never calls into a client-reached object's table itself).
  virtual uint32_t QueryInterface(void* instance, const uint8_t* iid, void** interface) = 0;
};

// The backend of this system: no function is ever reachable, nothing is
// dereferenced; every call answers 0x712.
class NoMethodCallBackend final : public IMethodCallBackend {
 public:
  uint32_t CallPlc(const AdsMethodFunction&, uint8_t*, uint32_t, uint64_t) override;
  uint32_t CallX64(const AdsMethodFunction&, const uint64_t*, uint32_t, uint64_t, uint64_t*, uint64_t*) override;
  uint32_t QueryInterface(void*, const uint8_t*, void**) override;
};

// Calls the method of methodEntry (a checked MethodInfoEntry) on instance
// with the inputSize request bytes at input as inputs; the return value and
// then the outputs go to output (*outputLength bytes of room, answered: the
// compacted length). With outputIsReturn the return size is *outputLength
// instead of the entry's. Answers 0 after a completed call, else 0x704 (no
// instance), 0x705, 0x70B, 0x70C, 0x712 (no function).
uint32_t InvokeMethod(IMethodCallBackend& backend, const uint8_t* methodEntry, void* instance, uint32_t inputSize,
                      const void* input, uint32_t* outputLength, void* output, uint64_t context,
                      bool adjustInstance, bool outputIsReturn);

// The same; any exception out of the call answers 0x72C.
uint32_t GuardedInvokeMethod(IMethodCallBackend& backend, const uint8_t* methodEntry, void* instance,
                             uint32_t inputSize, const void* input, uint32_t* outputLength, void* output,
                             uint64_t context, bool adjustInstance, bool outputIsReturn);

}  // namespace QbIoKyr
