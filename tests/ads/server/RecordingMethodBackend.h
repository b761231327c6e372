// A method-call backend that records what each call was given and acts as
// the callee through onPlc, or answers result and xmm0 on the x64 path,
// and face to QueryInterface.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "ads/AdsMethodCall.h"

namespace adsservertest {

// Records what a call was given; onPlc/onX64 act as the callee.
struct RecordingBackend final : QbIoKyr::IMethodCallBackend {
  int calls = 0;
  QbIoKyr::AdsMethodFunction function{};
  std::vector<uint8_t> block;
  uint64_t context = 0;
  std::vector<uint64_t> words;
  uint64_t floating = 0;
  uint64_t result = 0, xmm0 = 0;
  std::function<void(uint8_t*)> onPlc;
  bool throws = false;
  // QueryInterface: the last instance and id asked for, the answer given.
  int queries = 0;
  void* queried = nullptr;
  std::vector<uint8_t> iid;
  void* face = nullptr;
  uint32_t queryResult = 0;

  uint32_t CallPlc(const QbIoKyr::AdsMethodFunction& f, uint8_t* b, uint32_t size, uint64_t c) override {
    ++calls;
    function = f;
    block.assign(b, b + size);
    context = c;
    if (throws) throw std::runtime_error("callee fault");
    if (onPlc) onPlc(b);
    return 0;
  }
  uint32_t CallX64(const QbIoKyr::AdsMethodFunction& f, const uint64_t* w, uint32_t n, uint64_t fl, uint64_t* r,
                   uint64_t* x) override {
    ++calls;
    function = f;
    words.assign(w, w + n);
    floating = fl;
    *r = result;
    *x = xmm0;
    return 0;
  }
  uint32_t QueryInterface(void* instance, const uint8_t* id, void** out) override {
    ++queries;
    queried = instance;
    iid.assign(id, id + 16);
    if (queryResult) return queryResult;
    *out = face;
    return 0;
  }
};

}  // namespace adsservertest
