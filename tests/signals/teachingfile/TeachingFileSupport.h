// Fixtures of the teaching data file tests: modules that keep teaching data
// like the real families do, a logger whose own bookkeeping is not counted
// as an allocation of the code under test, and a builder of file bytes by
// hand, field by field.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "core/fakes/CapturingLogger.h"
#include "core/fakes/FakeMotorModule.h"
#include "framework/messages/ReportSites.h"
#include "framework/util/ByteStreamWriter.h"
#include "framework/util/Identifiers.h"
#include "qb/AllocationCounter.h"
#include "signals/TeachingDataFile.h"

namespace teachingtest {

using namespace QbIoKyr;

inline uint64_t Vtn(const char (&text)[9]) {
  uint64_t vtn = 0;
  std::memcpy(&vtn, text, 8);
  return vtn;
}

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(seed + 7 * i);
  return bytes;
}

// A module with teaching data of a fixed size: it exports the data while it
// counts as taught, and takes data of exactly its size.
class TeachingModule final : public coretest::FakeMotorModule {
 public:
  TeachingModule(uint32_t id, uint32_t type, std::string objectName, size_t dataSize)
      : typeCode(type), name(std::move(objectName)), data(dataSize, 0) {
    objectId = id;
  }

  uint32_t typeCode;
  std::string name;
  std::string driveName = "Drive terminal";
  std::string encoderName = "Sensor terminal";
  ModuleIdentity drive = {0x11, 0x22, 0x33, 0x44};
  ModuleIdentity encoder = {0x55, 0x66, 0x77, 0x88};
  uint64_t vtn = 0;
  uint64_t tag = 1;
  std::vector<uint8_t> data;
  bool taught = false;
  uint32_t accepted = 0;  // SetTeachingData calls that took the data
  uint32_t refused = 0;

  void Teach(uint8_t seed) {
    data = Pattern(data.size(), seed);
    taught = true;
  }

  uint32_t GetTypeCode() override { return typeCode; }
  const char* GetObjectName() override { return name.c_str(); }
  const char* GetDriveName() override { return driveName.c_str(); }
  const char* GetEncoderName() override { return encoderName.c_str(); }
  ModuleIdentity* GetDriveOnlineIdentity() override { return &drive; }
  ModuleIdentity* GetEncoderOnlineIdentity() override { return &encoder; }
  void GetVtn(uint64_t* out) override { *out = vtn; }
  void GetIdentityKey(uint64_t* key) override {
    key[0] = VtnCode{vtn}.IsValid() ? vtn : 0;
    key[1] = tag;
  }
  uint32_t GetTeachingDataSize() override { return uint32_t(data.size()); }
  uint32_t GetValidTeachingDataSize() override { return taught ? uint32_t(data.size()) : 0; }
  bool SetTeachingData(uint32_t, const void* bytes, uint32_t size) override {
    if (size != data.size()) {
      taught = false;
      ++refused;
      return false;
    }
    std::memcpy(data.data(), bytes, size);
    taught = true;
    ++accepted;
    return true;
  }
  void ExportTeachingData(ByteStreamWriter* writer) override {
    if (taught) writer->WriteRaw(data.data(), data.size());
  }
};

// Keeps every report; its own records are left out of the allocation
// count. Every report must be one the code base lists among its report
// sites, with the same argument types.
class RecordingLogger final : public ObjectLogger, private MessageSink {
 public:
  void Destroy() override {}
  bool SetRepeatInterval(uint32_t, uint32_t) override { return false; }
  void SetKindEnabled(uint32_t, bool) override {}
  bool IsKindEnabled(uint32_t) override { return true; }
  void Report(const MessageObject& message) override {
    qbstandin::AllocationPause pause;
    message.Emit(static_cast<MessageSink&>(*this));
  }
  void SetCounter(const SharedPtr<MessageCounter>&) override {}

  std::vector<uint32_t> Ids() const {
    std::vector<uint32_t> ids;
    for (const coretest::Report& r : reports_) ids.push_back(r.id);
    return ids;
  }
  const std::vector<coretest::Report>& Reports() const { return reports_; }
  void Clear() { reports_.clear(); }

 private:
  static bool IsListedSite(uint32_t id, const char* types) {
    for (const ReportSite& site : kReportSites) {
      if (site.id == id && std::strcmp(site.types, types) == 0 && std::strstr(site.where, "Teaching")) return true;
    }
    return false;
  }

  QbResult Output(uint32_t kind, uint32_t id, const char* types, ...) override {
    EXPECT_TRUE(IsListedSite(id, types)) << "message " << id << " reported with \"" << types << '"';
    coretest::Report report{id, kind, {}, {}};
    va_list args;
    va_start(args, types);
    for (const char* t = types; t[0] == '%' && t[1]; t += 2) {
      switch (t[1]) {
        case 's': report.texts.emplace_back(va_arg(args, const char*)); break;
        case 'f': report.numbers.push_back(va_arg(args, double)); break;
        case 'd': report.numbers.push_back(va_arg(args, int32_t)); break;
        default: report.numbers.push_back(va_arg(args, uint32_t)); break;
      }
    }
    va_end(args);
    reports_.push_back(report);
    return QB_OK;
  }
  QbResult OutputNoArgs(uint32_t kind, uint32_t id) override {
    EXPECT_TRUE(IsListedSite(id, "")) << "message " << id << " reported without arguments";
    reports_.push_back({id, kind, {}, {}});
    return QB_OK;
  }

  std::vector<coretest::Report> reports_;
};

// A system of modules as the file sees it: the registry, the configuration
// and a logger.
struct TeachingSystem {
  TeachingSystem() { registry.config = &config; }

  TeachingModule& Add(uint32_t id, uint32_t type, const std::string& name, size_t dataSize) {
    modules.push_back(std::make_unique<TeachingModule>(id, type, name, dataSize));
    TeachingModule& module = *modules.back();
    module.globalNumber = uint32_t(modules.size());
    registry.AddModule(&module);
    return module;
  }
  TeachingModule& At(size_t i) { return *modules[i]; }

  KyrConfigBlock config;
  ObjectRegistry registry;
  RecordingLogger logger;
  std::vector<std::unique_ptr<TeachingModule>> modules;
};

// File bytes written by hand, little endian.
class FileBytes {
 public:
  FileBytes& U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  FileBytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  FileBytes& U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  FileBytes& Text(const std::string& text) {
    U8(uint8_t(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  FileBytes& Raw(const std::vector<uint8_t>& raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return *this;
  }
  FileBytes& Identity(const ModuleIdentity& id) {
    return U32(id.vendor).U32(id.productCode).U32(id.revision).U32(id.serial);
  }
  FileBytes& Header(uint32_t records, uint32_t version = 2, uint32_t magic = 0xF5149B74) {
    U32(magic).U32(version).U32(0);
    if (version == 2) U64(0).U64(0).U32(records);
    return *this;
  }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  size_t Size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// One record's fields as a file holds them.
struct RecordFields {
  uint32_t objectId = 0x03020001;
  uint32_t typeCode = 2;
  std::string name = "Module";
  ModuleIdentity drive = {0x11, 0x22, 0x33, 0x44};
  std::string driveName = "Drive terminal";
  ModuleIdentity encoder = {0x55, 0x66, 0x77, 0x88};
  std::string encoderName = "Sensor terminal";
  uint32_t kind = 2;
  uint64_t vtn = 0;
  uint64_t tag = 1;
  std::vector<uint8_t> data;
  // The data size written; the size of data unless set.
  int64_t dataSize = -1;
  // The size field written; the right one for the kind unless set.
  int64_t sizeField = -1;
};

inline FileBytes& AppendRecord(FileBytes& file, const RecordFields& r) {
  const uint32_t dataSize = r.dataSize >= 0 ? uint32_t(r.dataSize) : uint32_t(r.data.size());
  file.U32(r.objectId).U32(r.typeCode).Text(r.name).Identity(r.drive).Text(r.driveName);
  file.Identity(r.encoder).Text(r.encoderName).U32(r.kind);
  switch (r.kind) {
    case 0:
      file.U32(dataSize);
      break;
    case 1:
      file.U32(r.sizeField >= 0 ? uint32_t(r.sizeField) : dataSize + 12).U64(r.vtn).U32(dataSize);
      break;
    case 2:
      file.U32(r.sizeField >= 0 ? uint32_t(r.sizeField) : dataSize + 20).U64(r.vtn).U64(r.tag).U32(dataSize);
      break;
    default:
      break;
  }
  return file.Raw(r.data);
}

// The record a module is saved as.
inline RecordFields FieldsOf(TeachingModule& m) {
  RecordFields r;
  r.objectId = m.objectId;
  r.typeCode = m.typeCode;
  r.name = m.name;
  r.drive = m.drive;
  r.driveName = m.driveName;
  r.encoder = m.encoder;
  r.encoderName = m.encoderName;
  r.kind = 2;
  r.vtn = VtnCode{m.vtn}.IsValid() ? m.vtn : 0;
  r.tag = m.tag;
  if (m.taught) r.data = m.data;
  return r;
}

}  // namespace teachingtest
