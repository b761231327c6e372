// What a module tells the runtime about itself: its file name, its version,
// its flags and where the runtime's module lookup found it. Registered at the
// object server's module information registry by Init and taken back by
// Shutdown. Owned by the module control object; its reference count only
// counts, it never destroys the object.
#pragma once

#include <atomic>
#include <cstdint>

#include "qb/QbInterfaces.h"

namespace QbIoKyr {

inline constexpr uint32_t kModulePathSize = 260;

struct ModuleVersion {
  uint32_t parts[4];
};

class ModuleInfo final : public IModuleInfo {
 public:
  ModuleInfo();
  ModuleInfo(const ModuleInfo&) = delete;
  ModuleInfo& operator=(const ModuleInfo&) = delete;
  ~ModuleInfo() = default;

  // IBaseInterface: {00000001} and {00000060} give IModuleInfo,
  // {00000060-0001} the version interface, {4CDC89D5} the flags interface.
  uint32_t AddRef() override;
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override;

  // IModuleInfo
  QbResult IsValid() override;  // 0 or QB_DEV_NONAME
  QbResult GetName(const char** name) override;
  QbResult GetModuleImage(const char** name, uint64_t* base, uint32_t* size) override;
  QbResult GetPath(char* buffer, uint32_t size) override;

  // Keeps the name (a constant text) and asks the runtime's module lookup
  // for the module's base, size and path.
  void SetName(const char* name);
  void SetVersion(const ModuleVersion& version) { version_ = version; }
  void SetFlags(uint32_t flags) { flags_ = flags; }
  const char* Name() const { return name_; }
  const ModuleVersion& Version() const { return version_; }

  IModuleInfo* Info() { return this; }
  IModuleInfoVersion* VersionInterface() { return &versionInterface_; }
  IModuleInfoFlags* FlagsInterface() { return &flagsInterface_; }

 private:
  struct VersionPart final : IModuleInfoVersion {
    explicit VersionPart(ModuleInfo& o) : owner(o) {}
    uint32_t AddRef() override { return owner.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner.QueryInterface(iid, out); }
    uint32_t Release() override { return owner.Release(); }
    QbResult GetVersion(uint32_t version[4]) override;
    ModuleInfo& owner;
  };
  struct FlagsPart final : IModuleInfoFlags {
    explicit FlagsPart(ModuleInfo& o) : owner(o) {}
    uint32_t AddRef() override { return owner.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner.QueryInterface(iid, out); }
    uint32_t Release() override { return owner.Release(); }
    QbResult HasFlags(uint32_t mask, bool* out) override;
    ModuleInfo& owner;
  };

  VersionPart versionInterface_{*this};
  FlagsPart flagsInterface_{*this};
  std::atomic<uint32_t> refs_{0};
  const char* name_ = nullptr;
  ModuleVersion version_{};
  uint32_t flags_ = 0;
  uint64_t imageBase_ = 0;
  uint32_t imageSize_ = 0;
  char path_[kModulePathSize] = {};
};

}  // namespace QbIoKyr
