// Teaching files of arbitrary bytes: read over a reader that holds exactly
// the input, then applied to a small system of modules (by identity or by
// order), their digest checked and the modules' digest taken.
//
// Input: the first byte chooses the assignment mode (bits 0-1, where 2 and
// 3 are not valid modes) and the digest check (bit 2); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "framework/io/FileSystemAccess.h"
#include "framework/io/MemoryReader.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/util/Identifiers.h"
#include "signals/TeachingDataFile.h"
#include "tests/core/fakes/FakeMotorModule.h"

namespace {

using namespace QbIoKyr;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Takes data of exactly its teaching size into its own array.
class FuzzModule final : public coretest::FakeMotorModule {
 public:
  FuzzModule(uint32_t id, uint32_t type, uint64_t vtnCode, uint64_t identityTag, uint32_t size)
      : type_(type), vtn_(vtnCode), tag_(identityTag), data_(size) {
    objectId = id;
  }
  uint32_t GetTypeCode() override { return type_; }
  const char* GetObjectName() override { return "Fuzz module"; }
  void GetVtn(uint64_t* out) override { *out = vtn_; }
  void GetIdentityKey(uint64_t* key) override {
    key[0] = VtnCode{vtn_}.IsValid() ? vtn_ : 0;
    key[1] = tag_;
  }
  uint32_t GetTeachingDataSize() override { return uint32_t(data_.size()); }
  uint32_t GetValidTeachingDataSize() override { return taught_ ? uint32_t(data_.size()) : 0; }
  bool SetTeachingData(uint32_t, const void* bytes, uint32_t size) override {
    taught_ = size == data_.size();
    if (taught_ && size > 0) std::memcpy(data_.data(), bytes, size);
    return taught_;
  }
  void ExportTeachingData(ByteStreamWriter* writer) override {
    if (taught_) writer->WriteRaw(data_.data(), data_.size());
  }

 private:
  uint32_t type_;
  uint64_t vtn_;
  uint64_t tag_;
  std::vector<uint8_t> data_;
  bool taught_ = false;
};

uint64_t Code(const char (&text)[9]) {
  uint64_t code = 0;
  std::memcpy(&code, text, 8);
  return code;
}

struct FuzzSystem {
  FuzzSystem() {
    registry.config = &config;
    modules.push_back(std::make_unique<FuzzModule>(1, 2, Code("AB12CD34"), 1, 64));
    modules.push_back(std::make_unique<FuzzModule>(2, 259, Code("EF56GH78"), 2, 368));
    modules.push_back(std::make_unique<FuzzModule>(3, 2, 0, 1, 64));
    modules.push_back(std::make_unique<FuzzModule>(4, 1025, 0, 1, 0));
    for (auto& m : modules) registry.AddModule(m.get());
  }
  KyrConfigBlock config;
  ObjectRegistry registry;
  NullObjectLogger logger;
  FileSystemAccess files{nullptr};
  std::vector<std::unique_ptr<FuzzModule>> modules;
};

FuzzSystem& System() {
  static FuzzSystem system;
  return system;
}

void CheckContent(const TeachingFileContent& content) {
  if (content.loaded) Check(content.records.Size() == content.header.recordCount);
  for (const TeachingRecord& r : content.records) {
    Check(r.dataSize < TeachingRecord::kDataLimit);
    Check(r.dataSize == 0 || r.data != nullptr);
    Check(r.kind <= TeachingRecord::kKindIdentity);
    for (const char* text : {r.moduleName, r.driveName, r.encoderName}) {
      Check(text != nullptr);
      Check(strnlen(text, 256) <= TeachingRecord::kLongestText);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1u << 20) return 0;
  FuzzSystem& system = System();
  system.config.TeachingAssignmentMode = data[0] & 0x3;
  system.config.TeachingDigestCheck = (data[0] >> 2) & 1;

  // Exactly the file's bytes on the heap, so that a read past them is seen.
  const size_t n = size - 1;
  auto bytes = std::make_unique<uint8_t[]>(n > 0 ? n : 1);
  std::memcpy(bytes.get(), data + 1, n);

  TeachingDataFile file;
  Check(file.Init(&system.registry, &system.files, &system.logger) == QB_OK);
  MemoryReader reader(bytes.get(), uint32_t(n));
  file.MutableContent().Read(reader, "QbIoKyr.TeachingData.1", &system.logger);
  CheckContent(file.Content());
  Check(!file.IsLoadedComplete() || file.IsLoaded());

  const QbResult applied = file.Apply();
  Check(applied == QB_OK || applied == QB_DEV_INVALIDSTATE || applied == QB_DEV_INVALIDVALUE);
  Check(file.IsLoaded() || applied == QB_DEV_INVALIDSTATE);
  const bool verified = file.VerifyDigest();
  Check(file.IsLoaded() || !verified);
  file.ComputeDigest();
  return 0;
}
