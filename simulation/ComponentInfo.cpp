/*
 * Keeps a component's descriptive values and returns them byte for byte. Reads and writes try the
 * parameter id as a text, then as number or flag, then as a data block, and hand the rest to the
 * base class. Texts, number and flag exist from the start with fixed sizes. A data block is
 * allocated by its first non-empty write and keeps that size until the destructor frees it.
 */
#include "simulation/ComponentInfo.h"

#include <cstring>

#include "framework/object/ObjectMemory.h"
#include "framework/util/ContainerMemory.h"
#include "framework/util/RuntimeException.h"
#include "simulation/IoModuleSimulation.h"

namespace QbIoKyr::Core::Simulation {

ComponentInfo::ComponentInfo() : ObjectBase(CLSID_ComponentInfo) {}

ComponentInfo::~ComponentInfo() {
  for (DataBlock* block : {&firstData_, &secondData_, &thirdData_}) {
    FreeBlock(block->data);
    *block = DataBlock{};
  }
}

void ComponentInfo::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult ComponentInfo::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  // component_ forwards its reference counting to this object, so a pointer to it keeps the whole
  // object alive.
  if (iid == IID_ISimulatedComponent) return AnswerInterface(&component_, out);
  return QB_DEV_NOIFACE;
}

// Null means the id is not a data block, which lets the callers go on to the base class.
ComponentInfo::DataBlock* ComponentInfo::BlockOf(uint32_t pid) {
  switch (pid) {
    case kPidFirstData: return &firstData_;
    case kPidSecondData: return &secondData_;
    case kPidThirdData: return &thirdData_;
    default: return nullptr;
  }
}

char* ComponentInfo::TextOf(uint32_t pid) {
  if (pid == kPidFirstText) return firstText_;
  if (pid == kPidSecondText) return secondText_;
  return nullptr;
}

QbResult ComponentInfo::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (char* text = TextOf(pid)) {
    const uint32_t room = size;
    // The needed size is reported even when the call fails, so a caller can ask with size 0 and
    // then come back with 256 bytes.
    size = kTextSize;
    if (room < kTextSize || !data) return QB_DEV_SIZE;
    std::memcpy(data, text, kTextSize);
    return QB_OK;
  }
  if (pid == kPidNumber || pid == kPidFlag) {
    const uint32_t needed = pid == kPidNumber ? 4 : 1;
    const uint32_t room = size;
    size = needed;
    if (room < needed || !data) return QB_DEV_SIZE;
    if (pid == kPidNumber)
      std::memcpy(data, &number_, 4);
    else
      std::memcpy(data, &flag_, 1);
    return QB_OK;
  }
  if (DataBlock* block = BlockOf(pid)) {
    if (!block->data) return QB_DEV_INVALIDVALUE;  // nothing written yet
    const uint32_t room = size;
    size = block->units * kDataUnit;
    if (room < size || !data) return QB_DEV_SIZE;
    std::memcpy(data, block->data, size);
    return QB_OK;
  }
  return ObjectBase::GetObjPara(pid, size, data, selector);
}

QbResult ComponentInfo::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (char* text = TextOf(pid)) {
    if (size != kTextSize) return QB_DEV_SIZE;
    if (!data) return QB_E_POINTER;
    // The full 256 bytes are taken as they are; no terminator is added, so a reader cannot count
    // on one.
    std::memcpy(text, data, kTextSize);
    return QB_OK;
  }
  if (pid == kPidNumber || pid == kPidFlag) {
    if (size != (pid == kPidNumber ? 4u : 1u)) return QB_DEV_SIZE;
    if (!data) return QB_E_POINTER;
    if (pid == kPidNumber)
      std::memcpy(&number_, data, 4);
    else
      std::memcpy(&flag_, data, 1);
    return QB_OK;
  }
  if (DataBlock* block = BlockOf(pid)) {
    // Accepts whole units only: 32768 bytes are two units, 20000 bytes are refused.
    if (size % kDataUnit != 0) return QB_DEV_SIZE;
    if (!block->data && size == 0) return QB_OK;  // nothing to keep yet
    if (!data) return QB_E_POINTER;
    if (!block->data) {
      // The exception is turned into a result code here. units is set only after the allocation
      // succeeded, so a failed write leaves the block empty and a later one may choose another
      // size.
      try {
        block->data = static_cast<uint8_t*>(AllocateOrRaise(size));
      } catch (const RuntimeException&) {
        return QB_DEV_NOMEMORY;
      }
      block->units = size / kDataUnit;
    } else if (size != block->units * kDataUnit) {
      return QB_DEV_SIZE;
    }
    std::memcpy(block->data, data, size);
    return QB_OK;
  }
  const QbResult r = ObjectBase::SetObjPara(pid, size, data, selector);
  // Unknown ids with bit 0x8000 are taken (and ignored).
  return r == QB_DEV_UNKNOWNPARA && (pid & 0x8000) != 0 ? QbCode(1) : r;
}

}  // namespace QbIoKyr::Core::Simulation
