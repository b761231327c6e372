/*
 * Answers queries about one module through three interfaces that act as a single object: the
 * version and flags parts forward reference counting and QueryInterface to their owner. SetName
 * fills name, image base, size and path together, and the getters only read them back. Only the
 * reference count is atomic, so the setters must not overlap readers on other threads.
 */
#include "framework/module/ModuleInfo.h"

#include <cstring>

#include "framework/object/ComponentObjectCore.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

ModuleInfo::ModuleInfo() = default;

uint32_t ModuleInfo::AddRef() { return refs_.fetch_add(1) + 1; }

uint32_t ModuleInfo::Release() {
  // The owner ends the object's life; a stray extra Release must not wrap.
  uint32_t count = refs_.load();
  // A failed exchange reloads count, so the zero test is repeated on the fresh value before each
  // new try.
  while (count != 0 && !refs_.compare_exchange_weak(count, count - 1)) {
  }
  return count == 0 ? 0 : count - 1;
}

QbResult ModuleInfo::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_IBaseInterface || iid == IID_IModuleInfo) return AnswerInterface(Info(), out);
  if (iid == IID_IModuleInfoVersion) return AnswerInterface(VersionInterface(), out);
  if (iid == IID_IModuleInfoFlags) return AnswerInterface(FlagsInterface(), out);
  return QB_DEV_NOIFACE;
}

QbResult ModuleInfo::IsValid() { return name_ ? QB_OK : QB_DEV_NONAME; }

QbResult ModuleInfo::GetName(const char** name) {
  if (!name) return QB_E_POINTER;
  *name = name_;
  return name_ ? QB_OK : QB_DEV_NONAME;
}

QbResult ModuleInfo::GetModuleImage(const char** name, uint64_t* base, uint32_t* size) {
  if (!base || !size) return QB_E_POINTER;
  QbResult r = GetName(name);
  if (QbFailed(r)) return r;
  *base = imageBase_;
  *size = imageSize_;
  // Base and size are written even with this error, so the caller must check the result.
  return imageBase_ == 0 || imageSize_ == 0 ? QB_DEV_NODATAAREA : QB_OK;
}

QbResult ModuleInfo::GetPath(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return QB_DEV_NODATAAREA;
  const size_t length = strnlen(path_, kModulePathSize - 1);
  // Keeps room for the terminator: a 6-character path and size 4 copy 3 characters, and the
  // truncated text still answers QB_OK.
  const size_t copied = length < size ? length : size - 1;
  std::memcpy(buffer, path_, copied);
  buffer[copied] = '\0';
  return QB_OK;
}

void ModuleInfo::SetName(const char* name) {
  name_ = name;
  // Resetting first means a null name leaves nothing of an earlier module behind.
  imageBase_ = 0;
  imageSize_ = 0;
  std::memset(path_, 0, sizeof path_);
  if (!name) return;
  imageBase_ = OsGetModuleInfo(name, &imageSize_, path_, kModulePathSize);
  path_[kModulePathSize - 1] = '\0';
}

QbResult ModuleInfo::VersionPart::GetVersion(uint32_t version[4]) {
  if (!version) return QB_E_POINTER;
  std::memcpy(version, owner.version_.parts, sizeof owner.version_.parts);
  return QB_OK;
}

QbResult ModuleInfo::FlagsPart::HasFlags(uint32_t mask, bool* out) {
  // Every bit of mask must be set: flags 6 satisfy mask 2 but not mask 3, and mask 0 is always
  // satisfied.
  if (!out) return QB_E_POINTER;
  *out = (owner.flags_ & mask) == mask;
  return QB_OK;
}

}  // namespace QbIoKyr
