/*
 * Saves the modules' teaching data to a file, reads it back and hands each record to a module.
 * Init comes first, as it sets the registry, file access and logger and sizes the buffers. Load
 * then fills content_, which VerifyDigest and Apply read; both refuse while nothing is loaded.
 * Apply pairs records with modules by identity or by position, and both ways end in ApplyRecord.
 * Problems met while applying are logged and counted. ComputeDigest and Save work from the live
 * modules instead of content_.
 */
#include "signals/TeachingDataFile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "framework/io/FileSystemAccess.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/text/Format.h"
#include "framework/util/Identifiers.h"
#include "framework/util/StreamWriter.h"
#include "modules/ModuleTypeTable.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

constexpr uint32_t kSaved = 13;
constexpr uint32_t kChecksumPassed = 37;
constexpr uint32_t kMissing = 5003;
constexpr uint32_t kNoModuleWithVtn = 5042;
constexpr uint32_t kNoModuleWithObjectId = 5043;
constexpr uint32_t kDriveIdentityMismatch = 5044;
constexpr uint32_t kEncoderIdentityMismatch = 5045;
constexpr uint32_t kTypeMismatch = 5046;
constexpr uint32_t kNoData = 5048;
constexpr uint32_t kNoDataForVtn = 5049;
constexpr uint32_t kOldData = 5050;
constexpr uint32_t kInvalidData = 9008;
constexpr uint32_t kSaveFailed = 9009;
constexpr uint32_t kCountMismatch = 9056;
constexpr uint32_t kChecksumMismatch = 9060;

// The values of TeachingAssignmentMode that Apply accepts; with another value it applies nothing
// and returns QB_DEV_INVALIDSTATE.
constexpr uint32_t kAssignByIdentity = 0;
constexpr uint32_t kAssignByOrder = 1;

// Match counters stop here instead of wrapping: without the stop, 257 matches of one module would
// read as 1, a proper single match.
constexpr uint8_t kCounterLimit = 0xFF;

// "%u.%u.%u.%u" of an identity, on the caller's stack.
struct IdentityText {
  explicit IdentityText(const ModuleIdentity& identity) {
    FormatBounded(text, sizeof text, "%u.%u.%u.%u", identity.vendor, identity.productCode, identity.revision,
                  identity.serial);
  }
  // Four numbers of up to ten digits, three dots and the terminator need 44 bytes.
  char text[64];
};

// A module without an online identity is compared as a default ModuleIdentity, so a record that
// holds those same values raises no mismatch warning.
ModuleIdentity IdentityOrZero(const ModuleIdentity* identity) { return identity ? *identity : ModuleIdentity{}; }

bool SameIdentity(const ModuleIdentity& a, const ModuleIdentity& b) {
  return a.vendor == b.vendor && a.productCode == b.productCode && a.revision == b.revision &&
         a.serial == b.serial;
}

const char* NameOf(IMotorModule& module) {
  const char* name = module.GetObjectName();
  return name ? name : "";
}

// Starts from 0, so a module that leaves the value untouched reads as having no vtn, which is what
// WarnUnmatchedModules tests for.
uint64_t VtnOf(IMotorModule& module) {
  uint64_t vtn = 0;
  module.GetVtn(&vtn);
  return vtn;
}

}  // namespace

TeachingDataFileInterface* TeachingDataFile::Create() {
  void* block = QbMemAllocate(sizeof(TeachingDataFile), nullptr, 0);
  return block ? new (block) TeachingDataFile() : nullptr;
}

// The destructor runs in every case; bit 0 of flags also returns the memory that Create took from
// QbMemAllocate. Without that bit the memory stays with the caller.
void TeachingDataFile::Destroy(uint32_t flags) {
  this->~TeachingDataFile();
  if (flags & 1) QbMemFree(this);
}

// Null before Init as well as without a configuration, so a caller's one test of the result also
// covers a missing registry.
const KyrConfigBlock* TeachingDataFile::Config() const { return registry_ ? registry_->config : nullptr; }

const char* TeachingDataFile::GetFileName() {
  // Formatted once: a later change of the file number does not rename the
  // file that was loaded.
  const KyrConfigBlock* config = Config();
  // An empty name marks it as not formatted yet. Without a configuration the name stays empty and
  // a later call tries again.
  if (fileName_[0] == '\0' && config) {
    FormatBounded(fileName_, sizeof fileName_, "QbIoKyr.TeachingData.%u", config->TeachingFileNumber);
  }
  return fileName_;
}

// Call this once the registry holds its modules: both buffers are sized from the list as it stands
// now. A null argument leaves the object unchanged.
QbResult TeachingDataFile::Init(ObjectRegistry* registry, FileSystemAccess* files, ObjectLogger* logger) {
  if (!registry || !files || !logger) return QB_DEV_INVALIDSTATE;
  registry_ = registry;
  files_ = files;
  logger_ = logger;
  uint64_t digestBytes = 0;
  for (IMotorModule* module : registry_->modules) {
    if (module) digestBytes += module->GetTeachingDataSize();
  }
  digestBuffer_.Clear();
  digestBuffer_.Resize(digestBytes, 0);
  matchCounters_.Clear();
  // One counter per registry place, null entries included, so that a module's index in the
  // registry is also its counter's index.
  matchCounters_.Resize(registry_->modules.Size(), 0);
  return QB_OK;
}

QbResult TeachingDataFile::Load() {
  // A second start-up of the same unit must neither apply the records of
  // the first again nor count its warnings.
  content_.Clear();
  errorCount_ = 0;
  warningCount_ = 0;
  const KyrConfigBlock* config = Config();
  if (!files_ || !config || !config->TeachingEnabled) return QB_DEV_INVALIDSTATE;
  const char* name = GetFileName();
  SharedPtr<ByteStreamReader> reader = files_->OpenRead(name);
  if (!reader) {
    ReportMessage(logger_, kMissing, MessageKind::Warning, name);
    return QB_DEV_ERROR;
  }
  // QB_OK only means that the file could be opened. Whether its content was usable shows in
  // content_.loaded, which Apply and VerifyDigest test.
  content_.Read(*reader, name, logger_);
  return QB_OK;
}

// QB_OK means that the records were gone through, not that each module took its data: refused data
// shows only in the error count and the log.
QbResult TeachingDataFile::Apply() {
  const KyrConfigBlock* config = Config();
  if (!content_.loaded || !config) return QB_DEV_INVALIDSTATE;
  if (config->TeachingAssignmentMode == kAssignByIdentity) {
    ApplyByIdentity();
    return QB_OK;
  }
  if (config->TeachingAssignmentMode != kAssignByOrder) return QB_DEV_INVALIDSTATE;

  const uint64_t records = content_.records.Size();
  const uint64_t modules = registry_->modules.Size();
  // By order, the position is the only link between record and module, so one missing entry could
  // shift all that follow. With 3 records for 4 modules nothing is applied.
  if (records != modules) {
    ++errorCount_;
    ReportMessage(logger_, kCountMismatch, MessageKind::Error, static_cast<uint32_t>(records),
                  static_cast<uint32_t>(modules));
    return QB_DEV_INVALIDVALUE;
  }
  for (uint64_t i = 0; i < records; ++i) {
    // An empty registry place uses up its record, which keeps the later records in step with their
    // modules.
    if (IMotorModule* module = registry_->ModuleAt(i)) ApplyRecord(content_.records[i], *module);
  }
  return QB_OK;
}

void TeachingDataFile::ApplyByIdentity() {
  // Matches from an earlier Apply would otherwise add up, and a module matched once in each of two
  // runs would count 2 and be warned about.
  std::fill(matchCounters_.begin(), matchCounters_.end(), uint8_t{0});
  const bool complete = IsLoadedComplete();
  for (const TeachingRecord& record : content_.records) {
    uint64_t position = 0;
    // A record with a valid vtn is never retried by object id: if no module carries that vtn, the
    // record is dropped with a warning.
    IMotorModule* module = record.HasValidVtn() ? MatchByIdentity(record, &position)
                                                : MatchByObjectId(record, complete, &position);
    if (!module) continue;
    CountMatch(position);
    ApplyRecord(record, *module);
  }
  WarnUnmatchedModules();
}

IMotorModule* TeachingDataFile::MatchByIdentity(const TeachingRecord& record, uint64_t* position) {
  // A kind-1 record carries no identity tag: its vtn alone names the module.
  const bool compareTag = record.kind != TeachingRecord::kKindVtn;
  const SdkVector<IMotorModule*>& modules = registry_->modules;
  for (uint64_t i = 0; i < modules.Size(); ++i) {
    if (!modules[i]) continue;
    uint64_t key[2] = {0, 0};
    modules[i]->GetIdentityKey(key);
    // The key holds the vtn first and the identity tag second. The first module in registry order
    // that fits wins, and the search ends there.
    if (key[0] == record.vtn && (!compareTag || key[1] == record.identityTag)) {
      *position = i;
      return modules[i];
    }
  }
  Warn();
  ReportMessage(logger_, kNoModuleWithVtn, MessageKind::Warning, VtnCode::Init(record.vtn).CStr());
  return nullptr;
}

// Finds the module by object id for records without a valid vtn. A module missing from the list
// gets the list's size as its position, which CountMatch ignores.
IMotorModule* TeachingDataFile::MatchByObjectId(const TeachingRecord& record, bool fileComplete,
                                                uint64_t* position) {
  IMotorModule* module = registry_->FindModuleById(record.objectId);
  if (!module) {
    Warn();
    ReportMessage(logger_, kNoModuleWithObjectId, MessageKind::Warning, Hex{record.objectId});
    return nullptr;
  }
  const SdkVector<IMotorModule*>& modules = registry_->modules;
  *position = static_cast<uint64_t>(std::find(modules.begin(), modules.end(), module) - modules.begin());
  // A file of the current kind that still names a module with a vtn by its
  // object id was written before the module had one.
  if (fileComplete && VtnCode{VtnOf(*module)}.IsValid()) {
    Warn();
    ReportMessage(logger_, kOldData, MessageKind::Warning, NameOf(*module), Hex{record.objectId});
  }
  return module;
}

void TeachingDataFile::CountMatch(uint64_t position) {
  // Counted at the module's place in the registry, which is where the check
  // below reads; the count only needs to tell 0, 1 and more apart.
  if (position >= matchCounters_.Size()) return;
  uint8_t& counter = matchCounters_[position];
  if (counter < kCounterLimit) ++counter;
}

void TeachingDataFile::WarnUnmatchedModules() {
  const uint64_t count = std::min(registry_->modules.Size(), matchCounters_.Size());
  for (uint64_t i = 0; i < count; ++i) {
    // Exactly one match passes silently; a module with none, or with several, goes on to the
    // warning.
    if (matchCounters_[i] == 1) continue;
    IMotorModule* module = registry_->ModuleAt(i);
    if (!module) continue;
    Warn();
    const uint64_t vtn = VtnOf(*module);
    if (vtn == 0) {
      ReportMessage(logger_, kNoData, MessageKind::Warning, NameOf(*module), Hex{module->GetObjectId()});
    } else {
      ReportMessage(logger_, kNoDataForVtn, MessageKind::Warning, NameOf(*module), Hex{module->GetObjectId()},
                    VtnCode::Init(vtn).CStr());
    }
  }
}

// Differences in type, drive identity or encoder identity only warn, and the data is still offered
// to the module, which has the last word through SetTeachingData. One record can therefore raise
// three warnings and an error.
void TeachingDataFile::ApplyRecord(const TeachingRecord& record, IMotorModule& module) {
  const char* name = NameOf(module);
  const uint32_t objectId = module.GetObjectId();
  const uint32_t typeCode = module.GetTypeCode();
  if (record.typeCode != typeCode) {
    Warn();
    ReportMessage(logger_, kTypeMismatch, MessageKind::Warning, name, Hex{objectId},
                  Core::GetModuleTypeName(record.typeCode), Core::GetModuleTypeName(typeCode));
  }
  const ModuleIdentity drive = IdentityOrZero(module.GetDriveOnlineIdentity());
  if (!SameIdentity(record.driveIdentity, drive)) {
    Warn();
    // Both IdentityText temporaries live until the end of this statement, so their text is valid
    // during the call but must not be kept after it.
    ReportMessage(logger_, kDriveIdentityMismatch, MessageKind::Warning, name, Hex{objectId},
                  IdentityText(record.driveIdentity).text, IdentityText(drive).text);
  }
  const ModuleIdentity encoder = IdentityOrZero(module.GetEncoderOnlineIdentity());
  if (!SameIdentity(record.encoderIdentity, encoder)) {
    Warn();
    ReportMessage(logger_, kEncoderIdentityMismatch, MessageKind::Warning, name, Hex{objectId},
                  IdentityText(record.encoderIdentity).text, IdentityText(encoder).text);
  }
  // A record without data still goes through the comparisons above, but the module keeps the
  // teaching data it has.
  if (record.dataSize == 0) return;
  if (!module.SetTeachingData(record.kind, record.data, record.dataSize)) {
    ++errorCount_;
    ReportMessage(logger_, kInvalidData, MessageKind::Error, name);
  }
}

// Unlike Load, this does not depend on TeachingEnabled. The file is a header with the module
// count, then for each module its record directly followed by its exported data.
QbResult TeachingDataFile::Save() {
  if (!files_ || !Config()) return QB_DEV_INVALIDSTATE;
  const char* name = GetFileName();
  SharedPtr<FileWriter> writer = files_->OpenWrite(name);
  if (!writer) {
    ReportMessage(logger_, kSaveFailed, MessageKind::Error, name);
    return QB_DEV_ERROR;
  }
  const SdkVector<IMotorModule*>& modules = registry_->modules;
  TeachingFileHeader header;
  header.Init(static_cast<uint32_t>(modules.Size()));
  header.Write(*writer);
  for (IMotorModule* module : modules) {
    TeachingRecord::FromModule(*module).Write(*writer);
    module->ExportTeachingData(writer.Get());
  }
  // Only a file that received every byte counts as saved: a short write
  // would leave a file that no longer reads back.
  const QbResult closed = writer->Close();
  if (QbFailed(closed) || !writer->IsComplete()) {
    ReportMessage(logger_, kSaveFailed, MessageKind::Error, name);
    return QB_DEV_ERROR;
  }
  ReportMessage(logger_, kSaved, MessageKind::Info, name);
  return QB_OK;
}

// Hashes the exported data of the modules one after another, without the header and records that
// Save writes around it.
void TeachingDataFile::ComputeDigest() {
  if (!registry_) return;
  StreamWriter writer(digestBuffer_.Data(), static_cast<uint32_t>(digestBuffer_.Size()));
  for (IMotorModule* module : registry_->modules) {
    if (module) module->ExportTeachingData(&writer);
  }
  // Only the bytes really written are hashed. If the modules export 90 bytes into a buffer of 100,
  // the 10 left over must not change the digest.
  md5_.Digest(digestBuffer_.Data(), static_cast<uint64_t>(writer.GetPosition()), computedDigest_);
}

bool TeachingDataFile::VerifyDigest() {
  const KyrConfigBlock* config = Config();
  if (!content_.loaded || !config) return false;
  // With the check switched off the answer is true without hashing or a message, so true alone
  // does not prove that the digest matched.
  if (!config->TeachingDigestCheck) return true;
  // Record by record, so that no record escapes the digest whatever the
  // file holds.
  md5_.Reset();
  for (const TeachingRecord& record : content_.records) md5_.Update(record.data, record.dataSize);
  md5_.Final(fileDigest_);
  if (std::memcmp(fileDigest_, config->TeachingDigest, Md5::kDigestSize) != 0) {
    ReportMessage(logger_, kChecksumMismatch, MessageKind::Error);
    return false;
  }
  ReportMessage(logger_, kChecksumPassed, MessageKind::Info);
  return true;
}

}  // namespace QbIoKyr
