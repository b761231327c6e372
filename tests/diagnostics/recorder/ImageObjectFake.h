// A runtime object whose data areas a recorder records: areas 1 to 3 of
// chosen sizes, each its own zeroed bytes, answered through IAdiImage (every
// granted pointer holds an OP lock) and written by the tests in place.
// Made with NewComponentObject, registered at the object server under its
// id by its INIT->PREOP and taken to OP by Start.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/object/ObjectMemory.h"
#include "qb/QbGuids.h"

namespace recordertest {

inline constexpr QbGuid CLSID_ImageObjectFake = QbMakeGuid("{6D1B0C7E-4F2A-4E11-9C55-0A7D3E21B9F4}");

class ImageObjectFake final : public QbIoKyr::DataAreaObjectBase {
 public:
  static constexpr uint32_t kAreas = 3;

  ImageObjectFake(uint32_t size1, uint32_t size2, uint32_t size3) : DataAreaObjectBase(CLSID_ImageObjectFake) {
    areas_[0].assign(size1, 0);
    areas_[1].assign(size2, 0);
    areas_[2].assign(size3, 0);
  }
  void Destroy(uint32_t flags) override { QbIoKyr::DestroyComponentObject(this, flags); }

  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (QbIoKyr::IsPrimaryInterfaceId(iid)) return QbIoKyr::AnswerInterface(static_cast<IComponentObject*>(this), out);
    if (iid == IID_IAdiImage) return QbIoKyr::AnswerInterface(&image_, out);
    return QB_DEV_NOIFACE;
  }
  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out, uint32_t flags) override {
    if (area < 1 || area > kAreas) return QB_DEV_NODATAAREA;
    std::vector<uint8_t>& bytes = areas_[area - 1];
    return QbIoKyr::DataAreaPointer(bytes.data(), uint32_t(bytes.size()), offset, size, out, flags);
  }

  // INIT -> OP with the given id and name; false when a transition fails.
  bool Start(IObjectServer* server, uint32_t id, const char* name) {
    SetObjectId(id);
    SetObjectName(name);
    AddRef();  // the test's own reference
    for (uint32_t state : {QB_STATE_PREOP, QB_STATE_SAFEOP, QB_STATE_OP})
      if (SetObjState(state, server, nullptr) != QB_OK) return false;
    baseLocks_ = OpLockCount();  // what OP itself counts
    return true;
  }
  // OP -> INIT and the test's reference given back.
  void Stop(IObjectServer* server) {
    for (uint32_t state : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) SetObjState(state, server, nullptr);
    Release();
  }

  uint8_t* Area(uint32_t area) { return areas_[area - 1].data(); }
  template <typename T>
  void Put(uint32_t area, uint32_t offset, T value) {
    std::memcpy(Area(area) + offset, &value, sizeof value);
  }
  // Pointers handed out and not given back (each holds an OP lock).
  uint32_t HeldPointers() const { return OpLockCount() - baseLocks_; }

 private:
  std::vector<uint8_t> areas_[kAreas];
  uint32_t baseLocks_ = 0;
  QbIoKyr::AdiImageAdapter<ImageObjectFake> image_{*this};
};

// Made on the runtime allocator, as the object server expects of objects.
inline ImageObjectFake* MakeImageObject(uint32_t size1, uint32_t size2, uint32_t size3) {
  return QbIoKyr::NewComponentObject<ImageObjectFake>(size1, size2, size3);
}

}  // namespace recordertest
