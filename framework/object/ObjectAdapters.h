// IParameterPointer and IAdiImage of a component object: secondary
// interfaces that forward to the owner's parameter operations and data areas.
// A class holds them as members built with *this and answers their ids in its
// QueryInterface. Their AddRef, QueryInterface and Release are the owner's.
//
// Owner needs AddRef, QueryInterface, Release, GetObjPara, SetObjPara,
// GetObjParaPtr (IParameterPointer) and LockOp, UnlockOp, GetDataAreaPointer
// (IAdiImage), whatever slots the class gives them.
#pragma once

#include "framework/object/ObjectParameters.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

template <typename Owner>
class ParameterPointerAdapter final : public IParameterPointer {
 public:
  explicit ParameterPointerAdapter(Owner& owner) : owner_(owner) {}
  ParameterPointerAdapter(const ParameterPointerAdapter&) = delete;
  ParameterPointerAdapter& operator=(const ParameterPointerAdapter&) = delete;

  uint32_t AddRef() override { return owner_.AddRef(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner_.QueryInterface(iid, out); }
  uint32_t Release() override { return owner_.Release(); }

  // Only the result of a pointer request for that size.
  QbResult CheckParaPtr(uint32_t pid, uint32_t size) override {
    uint32_t probeSize = size;
    void* scratch = nullptr;
    return owner_.GetObjParaPtr(pid, probeSize, &scratch);
  }
  QbResult GetPara(uint32_t pid, uint32_t* size, void* data) override {
    if (!size) return QB_E_POINTER;
    void* buffer = data;
    return owner_.GetObjPara(pid, *size, buffer, 0);
  }
  QbResult SetPara(uint32_t pid, uint32_t size, const void* data) override {
    return owner_.SetObjPara(pid, size, data, 0);
  }
  QbResult GetParaPtr(uint32_t pid, uint32_t* size, void** out) override {
    if (!size) return QB_E_POINTER;
    return owner_.GetObjParaPtr(pid, *size, out);
  }

 private:
  Owner& owner_;
};

// Every pointer handed out holds the owner in OP (an OP lock) until it is
// given back, so the memory behind it cannot go away while it is used.
template <typename Owner>
class AdiImageAdapter final : public IAdiImage {
 public:
  explicit AdiImageAdapter(Owner& owner) : owner_(owner) {}
  AdiImageAdapter(const AdiImageAdapter&) = delete;
  AdiImageAdapter& operator=(const AdiImageAdapter&) = delete;

  uint32_t AddRef() override { return owner_.AddRef(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner_.QueryInterface(iid, out); }
  uint32_t Release() override { return owner_.Release(); }

  QbResult GetImagePtr(uint32_t size, uint32_t offset, uint32_t area, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    QbResult r = owner_.LockOp();
    if (QbFailed(r)) return r;
    uint32_t granted = size;
    r = owner_.GetDataAreaPointer(area, offset, granted, out, kAreaAccessPointer);
    if (QbFailed(r)) {
      *out = nullptr;
      owner_.UnlockOp();
    }
    return r;
  }
  QbResult ReleaseImagePtr(void*) override { return owner_.UnlockOp(); }
  QbResult GetImageSize(uint32_t area, uint32_t* size) override {
    if (!size) return QB_E_POINTER;
    uint32_t bytes = 0;
    QbResult r = owner_.GetDataAreaPointer(area, 0, bytes, nullptr, kAreaAccessPointer);
    if (QbSucceeded(r)) *size = bytes;
    return r;
  }

 private:
  Owner& owner_;
};

}  // namespace QbIoKyr
