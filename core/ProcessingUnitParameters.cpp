/*
 * Answers reads, writes and pointer requests for the parameters of a processing unit, each named
 * by a 32-bit id. Most ids are rows of one constant table giving the width, the write rule and a
 * function that finds the storage; Read, Pointer and Write all work from it. Ids that need a list,
 * a setter or an action are caught before the table lookup. Values live in the configuration
 * block, the noise record, the unit itself or neighbour objects that may be null. Results computed
 * on demand are parked in a buffer this object owns, so that a pointer to them can be handed out.
 */
#include "core/ProcessingUnitParameters.h"

#include <cstring>

#include "core/ProcessingUnitRegistry.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/ObjectParameters.h"
#include "framework/sync/SharedWord.h"
#include "framework/text/Format.h"
#include "framework/util/RuntimeException.h"
#include "framework/util/SdkVector.h"
#include "framework/util/StreamWriter.h"
#include "qb/QbInterfaces.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

using P = ProcessingUnitParameters;

inline constexpr uint32_t kMessageDebug = 15000;

// None makes the table refuse the write, though WriteSpecial may still take the id through a
// setter. Init allows it only in QB_STATE_INIT, Any in every state.
enum class WriteClass : uint8_t { None, Init, Any };

// One id of the table. `field` answers the value's storage, or null when
// the object that holds it does not exist (0x98110712).
struct Row {
  // FindRow stops at the first match, so a second row with the same id would never be reached.
  uint32_t pid;
  // Bytes copied in either direction. A write must have exactly this size, while a read also
  // accepts a larger buffer.
  uint32_t width;
  WriteClass write;
  // Checked by Read and Pointer only; Write goes by the write class instead.
  bool readInOpOnly;
  // When false, Pointer answers the id as unknown although Read still serves it.
  bool pointer;
  // The storage must be valid for the full width, because Read, Pointer and Write all use the
  // returned address with that width. Some of these functions compute the value and store it
  // first, so calling one can have a side effect.
  void* (*field)(P&);
  bool (*accepts)(P&, const void* value);  // a write outside the valid values: 0x98110706
  // Runs only after the new value is already in its storage, to bring along what depends on it.
  void (*afterWrite)(P&);
};

// Takes the width from the member's own type, so a uint32_t member gives 4 and a changed type
// changes the row with it.
template <class C, class T>
constexpr uint32_t MemberSize(T C::*) {
  return static_cast<uint32_t>(sizeof(T));
}

// The member is a template argument, so each one yields its own plain function whose address can
// stand in a constant table without any captured state.
template <auto Member>
void* ConfigField(P& p) {
  return &(p.Config().*Member);
}
template <auto Member>
void* CommutationField(P& p) {
  return &(p.Config().Commutation.*Member);
}
template <auto Member>
void* NoiseField(P& p) {
  return &(p.Noise().*Member);
}
// Reaches members of the parameter object itself, where the other helpers go through the block or
// the record.
template <auto Member>
void* UnitField(P& p) {
  return &(p.*Member);
}

// Rows built here have no validity check and no follow-up step. A value that needs either is
// written out in full in the table.
template <auto Member>
constexpr Row Config(uint32_t pid, WriteClass write = WriteClass::Init, bool pointer = true) {
  return {pid, MemberSize(Member), write, false, pointer, &ConfigField<Member>, nullptr, nullptr};
}
// These settings can be read and, in INIT, written, but no pointer to them is handed out.
template <auto Member>
constexpr Row Commutation(uint32_t pid) {
  return {pid, MemberSize(Member), WriteClass::Init, false, false, &CommutationField<Member>, nullptr, nullptr};
}
template <auto Member>
constexpr Row Noise(uint32_t pid) {
  return {pid, MemberSize(Member), WriteClass::Init, false, true, &NoiseField<Member>, nullptr, nullptr};
}
template <auto Member>
constexpr Row Unit(uint32_t pid, WriteClass write = WriteClass::Init) {
  return {pid, MemberSize(Member), write, false, true, &UnitField<Member>, nullptr, nullptr};
}
// A value held elsewhere, read (and pointed at) through `field` only.
constexpr Row Held(uint32_t pid, uint32_t width, void* (*field)(P&), bool pointer = true, bool opOnly = false,
                   WriteClass write = WriteClass::None) {
  return {pid, width, write, opOnly, pointer, field, nullptr, nullptr};
}

// The caller's buffer need not be aligned for a u32, hence the byte copy. The caller must already
// have checked that data is not null and holds 4 bytes; Write does so through CheckWrite before it
// asks a row's accepts function.
uint32_t U32Of(const void* value) {
  uint32_t v;
  std::memcpy(&v, value, sizeof v);
  return v;
}
float F32Of(const void* value) {
  float v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

// An auxiliary task mode above 1 would put the auxiliary line into barrier
// 2, which it is not part of; a sink kind above 2 leaves the unit without a
// sink; a report period without a u32 cycle count has no defined
// conversion. The unit knows operating modes 0 (module sensors), 1 (no
// module I/O) and 2 (simulated modules) only: any other would reach OP and
// place no mover.
bool AcceptsOperationMode(P&, const void* value) { return U32Of(value) <= 2; }
bool AcceptsAuxTaskMode(P&, const void* value) { return U32Of(value) <= 1; }
bool AcceptsSinkKind(P&, const void* value) { return U32Of(value) <= 2; }
bool AcceptsReportPeriod(P& p, const void* value) { return p.Config().AcceptsStartupReportPeriod(F32Of(value)); }
// Write copies the raw float into the block and so bypasses the setter. Calling the setter with
// the value just stored makes up for that.
void RecountReportCycles(P& p) { p.Config().SetStartupReportPeriod(p.Config().StartupReportPeriod); }

// A missing detection gives null, which Read and Pointer turn into QB_DEV_INVALIDSTATE. Otherwise
// the address is the detection's own counter, not a copy.
template <DetectionValue Which>
void* DetectionCounter(P& p) {
  return p.Detection() ? p.Detection()->GetValue(Which) : nullptr;
}
template <MoverIdFlag Which>
void* IdDetectionFlag(P& p) {
  return p.IdDetection() ? p.IdDetection()->GetFlag(Which) : nullptr;
}
// Asks the source for the count on every call and keeps it in the buffer. A pointer handed out
// earlier therefore shows the count of the latest request and does not follow the list by itself.
template <UnitList List, uint32_t ParameterValueBuffer::*Slot>
void* CountSnapshot(P& p) {
  p.Buffer().*Slot = p.Source().GetCount(List);
  return &(p.Buffer().*Slot);
}

// Works the flag out afresh and stores it in the detection's own byte, which is then handed out.
// With 3 detected and 3 valid it is 1, with 3 and 2 it is 0, and with 0 and 0 it is also 0,
// because no mover at all does not count as all valid.
void* AllValid(P& p) {
  MoverDetectionInterface* d = p.Detection();
  if (!d) return nullptr;
  const uint32_t detected = LoadShared(*d->GetValue(DetectionValue::MoversDetected));
  const uint32_t valid = LoadShared(*d->GetValue(DetectionValue::MoversValid));
  uint8_t* flag = d->GetAllValidFlag();
  StoreShared(*flag, uint8_t(detected != 0 && detected == valid ? 1 : 0));
  return flag;
}

// The procedure answers by a call and has no storage to point at, so the answer is kept in the
// buffer as 0 or 1.
void* TeachingReady(P& p) {
  if (!p.Teaching()) return nullptr;
  p.Buffer().teachingReady = p.Teaching()->IsReady() ? 1 : 0;
  return &p.Buffer().teachingReady;
}
void* AllDefaults(P& p) {
  if (!p.Teaching()) return nullptr;
  p.Buffer().allModulesHaveDefaults = p.Teaching()->AllModulesHaveDefaults() ? 1 : 0;
  return &p.Buffer().allModulesHaveDefaults;
}
// Null when there is no teaching procedure or when the procedure has no file, so callers need one
// test for both.
TeachingDataFileInterface* DataFile(P& p) { return p.Teaching() ? p.Teaching()->GetDataFile() : nullptr; }
// Uses the scratch storage instead of a named buffer field; its row refuses pointer access, so
// that storage is never handed out.
void* LoadedComplete(P& p) {
  TeachingDataFileInterface* file = DataFile(p);
  if (!file) return nullptr;
  p.Scratch() = file->IsLoadedComplete() ? 1 : 0;
  return &p.Scratch();
}

// Holds the copy of one word. The caller owns it, because SnapshotOf may return an address inside
// it.
union WordSnapshot {
  uint8_t u8;
  uint16_t u16;
  uint32_t u32;
  uint64_t u64;
};

// Many of the values behind the rows are written by the tasks while a
// parameter is read (the detection's counters and flags, above all with
// an auxiliary detection task): a value of one aligned word is copied by
// one atomic load, so that the read never races the task's store.
const void* SnapshotOf(const void* value, uint32_t width, WordSnapshot& snapshot) {
  const auto address = reinterpret_cast<uintptr_t>(value);
  switch (width) {
    case 1:
      // A single byte is aligned at every address, so this width needs no test.
      snapshot.u8 = LoadShared(*static_cast<const uint8_t*>(value));
      return &snapshot.u8;
    case 2:
      // A misaligned value cannot be loaded as one atomic word, so its own address goes back and
      // the caller copies straight from there. The wider cases do the same.
      if (address % 2 != 0) return value;
      snapshot.u16 = LoadShared(*static_cast<const uint16_t*>(value));
      return &snapshot.u16;
    case 4:
      if (address % 4 != 0) return value;
      snapshot.u32 = LoadShared(*static_cast<const uint32_t*>(value));
      return &snapshot.u32;
    case 8:
      if (address % 8 != 0) return value;
      snapshot.u64 = LoadShared(*static_cast<const uint64_t*>(value));
      return &snapshot.u64;
    // Wider values, such as the 16-byte sample settings, are copied directly from their storage
    // and have no protection against a store at the same moment.
    default:
      return value;
  }
}

// Rows written out in full are the ones with a validity check. Their width is a literal that must
// equal the member's size, since Write copies that many bytes into the member. Several rows marked
// as not writable are still written, through WriteSpecial, which runs before this table is
// searched.
constexpr Row kRows[] = {
    // --- the configuration block
    {0x030802B3, 4, WriteClass::Init, false, true, &ConfigField<&KyrConfigBlock::AuxTaskMode>, &AcceptsAuxTaskMode,
     nullptr},
    Config<&KyrConfigBlock::MagnetPlateType>(0x00000091),
    Config<&KyrConfigBlock::MoverType>(0x00000090),
    {0x03080292, 4, WriteClass::Init, false, true, &ConfigField<&KyrConfigBlock::MessageSinkKind>, &AcceptsSinkKind,
     nullptr},
    Config<&KyrConfigBlock::MoverSortOrder>(0x00000048),
    {0x0308022C, 4, WriteClass::Init, false, true, &ConfigField<&KyrConfigBlock::OperationMode>, &AcceptsOperationMode,
     nullptr},
    Config<&KyrConfigBlock::CorrectionCurveMode>(0x00000047),
    Config<&KyrConfigBlock::Pid308028C>(0x0308028C),
    Config<&KyrConfigBlock::DumpWriterFallbackMode>(0x030802B2, WriteClass::Any),
    Config<&KyrConfigBlock::TeachingAssignmentMode>(0x030802E0),
    Config<&KyrConfigBlock::ExpectedMoverCount>(0x030802B4, WriteClass::Any),
    Config<&KyrConfigBlock::Pid30802F1>(0x030802F1, WriteClass::Any),
    Config<&KyrConfigBlock::DetectionTimeLimit>(0x03080293),
    Config<&KyrConfigBlock::TeachingFileNumber>(0x0308022A),
    Config<&KyrConfigBlock::DebugMessagesEnabled>(0x03080377),
    Config<&KyrConfigBlock::CyclicModuleDataRefresh>(0x030802CB),
    Config<&KyrConfigBlock::Pid30802B1>(0x030802B1),
    Config<&KyrConfigBlock::SecondCorrectionCurves>(0x03080399, WriteClass::Init, false),
    Config<&KyrConfigBlock::Pid97>(0x00000097),
    Config<&KyrConfigBlock::Pid92>(0x00000092),
    Config<&KyrConfigBlock::OnaEnabled>(0x03080349, WriteClass::Init, false),
    Config<&KyrConfigBlock::OnaLegacy>(0x0308036E, WriteClass::Init, false),
    Config<&KyrConfigBlock::IsAbortOnTeachingWarningsEnabled>(0x00000057),
    Config<&KyrConfigBlock::DumpEnabled>(0x00000049),
    Config<&KyrConfigBlock::DumpReason1>(0x03080333),
    Config<&KyrConfigBlock::DumpReason2>(0x03080334),
    Config<&KyrConfigBlock::DumpReason3>(0x03080335),
    Config<&KyrConfigBlock::DumpReason4>(0x03080336),
    Config<&KyrConfigBlock::DumpReason5>(0x03080337),
    Config<&KyrConfigBlock::CycleTimeWarningOff>(0x00000046),
    Config<&KyrConfigBlock::Pid3080283>(0x03080283, WriteClass::Any),
    Config<&KyrConfigBlock::PartResetEnabled>(0x03080284),
    Config<&KyrConfigBlock::TableStatusRecordsEnabled>(0x0308033D),
    Config<&KyrConfigBlock::TeachingDigestCheck>(0x00000055),
    Config<&KyrConfigBlock::TeachingEnabled>(0x030802E3),
    Config<&KyrConfigBlock::NoIoRequested>(0x03002108),
    Config<&KyrConfigBlock::LegacyCommutationValue1>(0x0308034D, WriteClass::Init, false),
    Config<&KyrConfigBlock::LegacyCommutationValue2>(0x0308034E, WriteClass::Init, false),
    {0x030802F2, 4, WriteClass::Init, false, true, &ConfigField<&KyrConfigBlock::StartupReportPeriod>,
     &AcceptsReportPeriod, &RecountReportCycles},
    Commutation<&CommutationRecord::Setting1>(0x0308034F),
    Commutation<&CommutationRecord::Setting2>(0x03080352),
    Commutation<&CommutationRecord::Setting3>(0x03080353),
    Commutation<&CommutationRecord::Setting4>(0x03080350),
    Commutation<&CommutationRecord::Setting5>(0x03080351),
    Commutation<&CommutationRecord::Setting6>(0x03080354),
    Commutation<&CommutationRecord::Setting7>(0x03080355),
    Commutation<&CommutationRecord::Setting8>(0x03080356),
    Commutation<&CommutationRecord::Setting9>(0x03080357),
    // The mover width is written into the block but read from the detection.
    Held(0x0308027A, 8, [](P& p) -> void* { return p.Detection() ? p.Detection()->GetMoverWidth() : nullptr; }),
    // Written into the block; read and pointed at: the teaching file's digest.
    Held(0x00000054, 16, [](P& p) -> void* {
      // Only Pointer gets here: ReadSpecial and WriteSpecial both answer this id before the table
      // is searched.
      TeachingDataFileInterface* file = DataFile(p);
      return file ? file->ComputedDigest() : nullptr;
    }),

    // --- the unit and its noise record
    Unit<&P::contextValue>(0x03002090),
    Unit<&P::contextTaskOid>(0x03002060),
    Unit<&P::auxTaskOid>(0x03002061, WriteClass::Any),
    Unit<&P::barrierCompanionTaskOid>(0x03080233),
    Unit<&P::storedByte>(0x03080281),
    Noise<&NoiseRecord::Spacing>(0x0308022E),
    Noise<&NoiseRecord::StartPosition>(0x0308022D),
    Noise<&NoiseRecord::JitterRange>(0x03080231),
    Noise<&NoiseRecord::SpacingNoise>(0x03080232),
    Noise<&NoiseRecord::Shortcut>(0x03080282),
    Noise<&NoiseRecord::JitterEnabled>(0x0308022F),
    Noise<&NoiseRecord::PlacementNoiseEnabled>(0x03080285),
    Noise<&NoiseRecord::IdGenerationMode>(0x0308027D),
    Noise<&NoiseRecord::PlacementMode>(0x03080230),
    // Written through the record's seed rules (special writes below).
    Held(0x03080280, 4, [](P& p) -> void* { return &p.Noise().Generator.seed; }),
    Held(0x0308027F, 4, [](P& p) -> void* { return &p.Noise().Generator.fixed; }),

    // --- mover-detection settings, written through the detection objects
    Held(0x03080246, 4, [](P& p) -> void* { return p.IdDetection() ? p.IdDetection()->GetActiveMode() : nullptr; }),
    Held(0x03080247, 8, [](P& p) -> void* {
      // The getter returns the delay by value, so it is put in the buffer to have an address that
      // outlives this call.
      if (!p.IdDetection()) return nullptr;
      p.Buffer().delayBetweenMoversInPack = p.IdDetection()->GetDelayBetweenMoversInPack();
      return &p.Buffer().delayBetweenMoversInPack;
    }),
    Held(0x03080248, 8, [](P& p) -> void* {
      if (!p.IdDetection()) return nullptr;
      p.Buffer().delayBetweenMoverPacks = p.IdDetection()->GetDelayBetweenMoverPacks();
      return &p.Buffer().delayBetweenMoverPacks;
    }),
    Held(0x03080249, 8,
         [](P& p) -> void* { return p.IdDetection() ? p.IdDetection()->GetGapToDefineMoverPack() : nullptr; }),
    Held(0x03080253, 4,
         [](P& p) -> void* { return p.IdDetection() ? p.IdDetection()->GetMoverIdPositionAssignment() : nullptr; }),
    Held(
        0x0308027B, 4, [](P& p) -> void* { return p.IdDetection() ? p.IdDetection()->GetStopAtResult() : nullptr; },
        true, false, WriteClass::Any),
    Held(
        0x03080100, 16,
        [](P& p) -> void* { return p.IdDetection() ? p.IdDetection()->GetSampleSettings() : nullptr; }, true, false,
        WriteClass::Init),

    // --- read-only views
    Held(0x0000009C, 4, &CountSnapshot<UnitList::Lines, &ParameterValueBuffer::lineCount>),
    Held(0x03080203, 4, &CountSnapshot<UnitList::Parts, &ParameterValueBuffer::partCount>),
    Held(0x0308020A, 4, &CountSnapshot<UnitList::Movers, &ParameterValueBuffer::moverCount>),
    Held(0x0308020E, 4, &CountSnapshot<UnitList::Tracks, &ParameterValueBuffer::trackCount>),
    Held(0x0308031C, 4, &CountSnapshot<UnitList::Children, &ParameterValueBuffer::childCount>),
    Held(0x03080256, 1, &AllValid),
    Held(0x03080257, 4, &DetectionCounter<DetectionValue::Detected>),
    Held(0x03080258, 4, &DetectionCounter<DetectionValue::Expected>),
    Held(0x03080259, 4, &DetectionCounter<DetectionValue::Passes>),
    Held(0x030802EC, 4, &DetectionCounter<DetectionValue::TotalPasses>),
    Held(0x03080225, 4, &DetectionCounter<DetectionValue::ModuleCount>),
    Held(0x030802B7, 4, &DetectionCounter<DetectionValue::MoversDetected>),
    Held(0x0308033E, 4, &DetectionCounter<DetectionValue::MoversValid>),
    Held(0x030802ED, 4, &DetectionCounter<DetectionValue::Result>),
    Held(0x0308028F, 1,
         [](P& p) -> void* { return p.Detection() ? p.Detection()->GetInputsCheckFailedFlag() : nullptr; }),
    Held(0x03080251, 1, &IdDetectionFlag<MoverIdFlag::Successful>),
    Held(0x03080252, 1, &IdDetectionFlag<MoverIdFlag::Failed>),
    Held(0x03080268, 1, &IdDetectionFlag<MoverIdFlag::Running>),
    Held(0x03080255, 1, &TeachingReady, true, true),
    Held(0x030802E2, 1, &AllDefaults, true, true),
    Held(0x0308022B, 1, [](P& p) -> void* { return p.Teaching() ? p.Teaching()->GetSaveFlag() : nullptr; }),
    Held(0x030802E1, 4, [](P& p) -> void* { return p.Teaching() ? p.Teaching()->GetState() : nullptr; }),
    Held(0x03080290, 1, &LoadedComplete, false),
    Held(0x030802DA, 2, [](P& p) -> void* {
      // Refreshed from the source on each request, like the counts.
      p.Buffer().amsPort = p.Source().GetAmsPort();
      return &p.Buffer().amsPort;
    }),
};

// Null means the id has no row; the caller chooses the error, since reads and writes answer it
// differently.
const Row* FindRow(uint32_t pid) {
  for (const Row& row : kRows) {
    if (row.pid == pid) return &row;
  }
  return nullptr;
}

// The ids that act only in OP.
constexpr uint32_t kCommands[] = {0x03080228, 0x03080269, 0x03080270, 0x03080291,
                                  0x030802B5, 0x00000098, 0x03080250, 0x00000044};

// ReadSpecial uses this to refuse a read, WriteSpecial to route a write to RunCommand.
bool IsCommand(uint32_t pid) {
  for (uint32_t command : kCommands) {
    if (command == pid) return true;
  }
  return false;
}

QbResult Unknown(uint32_t pid) { return QB_DEV_UNKNOWNPARA; }
// Also answers writes to rows that are read-only. Unlike a read, such a write can end in
// QB_S_IGNORED when MayIgnorePid accepts the id.
QbResult UnknownWrite(uint32_t pid) { return MayIgnorePid(pid) ? QB_S_IGNORED : QB_DEV_UNKNOWNPARA; }

// The exact-width write of an id of the given class.
QbResult CheckWrite(WriteClass write, uint32_t width, uint32_t state, uint32_t size, const void* data) {
  // The order of the tests decides which error is seen: a wrong size outside INIT reports the
  // size, and a null pointer is reported only once size and state are right.
  if (size != width) return QB_DEV_SIZE;
  if (write == WriteClass::Init && state != QB_STATE_INIT) return QB_DEV_INVALIDSTATE;
  if (!data) return QB_E_POINTER;
  return QB_OK;
}

// A list written through a bounded stream: what fits is written, the size
// becomes the bytes needed (0x98110705) or written (0).
template <typename Fill>
QbResult ReadStreamed(uint32_t& size, void* data, Fill&& fill) {
  // Null data with size 0 is allowed and serves as a size query. An empty list then succeeds,
  // since 0 bytes are needed and 0 are there.
  if (!data && size != 0) return QB_E_POINTER;
  StreamWriter writer(data, size);
  fill(writer);
  const uint32_t total = static_cast<uint32_t>(writer.GetTotal());
  // For example, three part records need 36 bytes. With a buffer of 24 the size becomes 36 and the
  // answer is QB_DEV_SIZE; with 40 it becomes 36 and the answer is QB_OK.
  const bool fits = total <= size;
  size = total;
  return fits ? QB_OK : QB_DEV_SIZE;
}

// A list copied as a whole or not at all.
QbResult ReadWhole(const void* list, uint64_t bytes, uint32_t& size, void* data) {
  // Three 16-byte records make 48 bytes: a buffer of 40 gets nothing but the size 48, and one of
  // 64 gets 48 bytes. Testing the size before the pointers lets a caller ask for the size with
  // null data.
  if (bytes > size) {
    size = static_cast<uint32_t>(bytes);
    return QB_DEV_SIZE;
  }
  if (bytes && (!data || !list)) return QB_E_POINTER;
  if (bytes) std::memcpy(data, list, bytes);
  size = static_cast<uint32_t>(bytes);
  return QB_OK;
}

// Pointer access to a list; an empty one has no storage to hand out.
QbResult PointToList(void* list, uint64_t bytes, uint32_t& size, void** out) {
  // A list without entries is an invalid value here, whereas a row without storage answers
  // QB_DEV_INVALIDSTATE.
  if (!list || bytes == 0) return QB_DEV_INVALIDVALUE;
  return ParameterStoragePointer(list, static_cast<uint32_t>(bytes), size, out);
}

// The returned list means something only when found is true; otherwise Lines is just a filler.
UnitList ListOfIdsParameter(uint32_t pid, bool& found) {
  found = true;
  switch (pid) {
    case 0x0000009D: return UnitList::Lines;
    case 0x03080224: return UnitList::Parts;
    case 0x0308020B: return UnitList::Movers;
    case 0x0308020F: return UnitList::Tracks;
    case 0x0308031D: return UnitList::Children;
  }
  found = false;
  return UnitList::Lines;
}

// Stands behind source_ whenever no real source is set, so callers never test for null: counts are
// 0, lists are empty and table pointers are null.
class EmptySource final : public UnitParameterSource {
 public:
  uint32_t GetCount(UnitList) override { return 0; }
  void WriteIds(UnitList, StreamWriter&) override {}
  void WriteDetectedMoverIds(StreamWriter&) override {}
  void* GetRecordTable(uint32_t* count) override { return Nothing(count); }
  void* GetPartRecords(uint32_t* count) override { return Nothing(count); }
  uint32_t GetMoverSystemValue() override { return 0; }
  uint32_t* GetMoverSystemValuePointer() override { return nullptr; }
  uint32_t GetLypControllerValue() override { return 0; }
  uint16_t GetAmsPort() override { return 0; }

 private:
  static void* Nothing(uint32_t* count) {
    // Sets the count as well, so that a caller's count times record size comes to 0 bytes.
    if (count) *count = 0;
    return nullptr;
  }
};

// Has no state, so all parameter objects can share it. It is initialised at compile time and can
// be used by constructors that run before main.
constinit EmptySource g_emptySource;

// Both sizes must match the entries the source returns, because the lengths of those lists are
// computed as count times size.
constexpr uint32_t kRecordSize = 16;
constexpr uint32_t kPartRecordSize = 12;

}  // namespace

UnitParameterSource& EmptyUnitParameterSource() { return g_emptySource; }

ProcessingUnitParameters::ProcessingUnitParameters(KyrConfigBlock& config, NoiseRecord& noise, UnitLinks links)
    : config_(config), noise_(noise), links_(links), source_(&g_emptySource) {
  // No constructor runs on this block; the zero fill alone gives the fields their starting values.
  void* block = QbMemAllocate(sizeof(ParameterValueBuffer), nullptr, 0);
  if (!block) QbRaise(QB_EXC_OUTOFMEMORY);
  std::memset(block, 0, sizeof(ParameterValueBuffer));
  buffer_ = static_cast<ParameterValueBuffer*>(block);
}

// Pointers handed out to buffered values end here, so none may be used after this object is gone.
ProcessingUnitParameters::~ProcessingUnitParameters() { QbMemFree(buffer_); }

// Replaces all three at once. Any may be null, and the parameters that depend on it are then
// refused or do nothing, so a caller that changes one must pass the others again.
void ProcessingUnitParameters::SetNeighbours(MoverDetectionInterface* detection,
                                             MoverIdDetectionInterface* idDetection,
                                             TeachingProcedureInterface* teaching) {
  detection_ = detection;
  idDetection_ = idDetection;
  teaching_ = teaching;
}

// Null puts the empty source back, which keeps source_ valid at all times. A source must be
// detached this way before it is destroyed.
void ProcessingUnitParameters::SetSource(UnitParameterSource* source) {
  source_ = source ? source : &g_emptySource;
}

// Ids with rules of their own go first, then the table. State and size are checked before the
// row's function is called, so a refused read computes nothing and changes no buffered value.
QbResult ProcessingUnitParameters::Read(uint32_t state, uint32_t pid, uint32_t& size, void* data) {
  bool handled = false;
  const QbResult special = ReadSpecial(state, pid, size, data, handled);
  if (handled) return special;
  const Row* row = FindRow(pid);
  if (!row) return Unknown(pid);
  if (row->readInOpOnly && state != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
  // An 8-byte value asked for with size 4 sets size to 8 and answers QB_DEV_SIZE, which tells the
  // caller what to allocate.
  if (size < row->width) {
    size = row->width;
    return QB_DEV_SIZE;
  }
  void* value = row->field(*this);
  if (!value) return QB_DEV_INVALIDSTATE;
  // Must live until ReadParameterValue returns, since the address passed to it may lie inside this
  // copy.
  WordSnapshot snapshot{};
  return ReadParameterValue(SnapshotOf(value, row->width, snapshot), row->width, size, data);
}

QbResult ProcessingUnitParameters::ReadSpecial(uint32_t state, uint32_t pid, uint32_t& size, void* data,
                                               bool& handled) {
  // Assumed true so that each case can simply return; only the end of the method sets it to false
  // and sends Read on to the table.
  handled = true;
  bool isIdList = false;
  const UnitList list = ListOfIdsParameter(pid, isIdList);
  if (isIdList) {
    // The id lists are readable only in OP, while the matching counts in the table can be read in
    // any state.
    if (state != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
    return ReadStreamed(size, data, [&](StreamWriter& w) { source_->WriteIds(list, w); });
  }
  switch (pid) {
    case 0x0308027C:
      if (state != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
      return ReadStreamed(size, data, [&](StreamWriter& w) { source_->WriteDetectedMoverIds(w); });
    case 0x0308020D: {
      if (state != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
      uint32_t count = 0;
      void* table = source_->GetRecordTable(&count);
      // The count is widened before the multiplication: 0x10000000 records of 16 bytes would wrap
      // to 0 in 32 bits.
      return ReadWhole(table, uint64_t{count} * kRecordSize, size, data);
    }
    case 0x03080261: {
      if (state != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
      uint32_t count = 0;
      void* records = source_->GetPartRecords(&count);
      return ReadStreamed(size, data, [&](StreamWriter& w) {
        // Without records nothing is written, and the stream reports a total of 0 bytes.
        if (records) w.WriteRaw(records, uint64_t{count} * kPartRecordSize);
      });
    }
    case 0x03080267: {
      if (!idDetection_) return QB_DEV_INVALIDSTATE;
      const SdkVector<ExpectedMoverId>* ids = idDetection_->GetExpectedIds();
      return ReadWhole(ids->Data(), ids->Size() * sizeof(ExpectedMoverId), size, data);
    }
    case 0x00000054: {
      // Exactly 16 bytes, also when the buffer is larger.
      TeachingDataFileInterface* file = DataFile(*this);
      if (!file) return QB_DEV_INVALIDSTATE;
      if (size != sizeof config_.TeachingDigest) {
        size = sizeof config_.TeachingDigest;
        return QB_DEV_SIZE;
      }
      return ReadParameterValue(file->ComputedDigest(), sizeof config_.TeachingDigest, size, data);
    }
    case 0x000000A0:
      return ReadParameterValue(source_->GetMoverSystemValue(), size, data);
    case 0x03080505:
      return ReadParameterValue(source_->GetLypControllerValue(), size, data);
  }
  // These ids can only be written; refusing them here keeps them from being looked up as values.
  if (IsCommand(pid) || pid == 0x00000041) return Unknown(pid);
  handled = false;
  return QB_OK;
}

// Hands out the address of live or buffered storage instead of a copy, so what the caller later
// reads there is not covered by the snapshot Read takes. Lists come first, then rows that allow a
// pointer.
QbResult ProcessingUnitParameters::Pointer(uint32_t state, uint32_t pid, uint32_t& size, void** out) {
  switch (pid) {
    case 0x0308020D: {
      if (state != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
      uint32_t count = 0;
      void* table = source_->GetRecordTable(&count);
      return PointToList(table, uint64_t{count} * kRecordSize, size, out);
    }
    case 0x03080261: {
      if (state != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
      uint32_t count = 0;
      void* records = source_->GetPartRecords(&count);
      return PointToList(records, uint64_t{count} * kPartRecordSize, size, out);
    }
    case 0x03080267: {
      if (!idDetection_) return QB_DEV_INVALIDSTATE;
      SdkVector<ExpectedMoverId>* ids = idDetection_->GetExpectedIds();
      return PointToList(ids->Data(), ids->Size() * sizeof(ExpectedMoverId), size, out);
    }
    case 0x000000A0: {
      uint32_t* value = source_->GetMoverSystemValuePointer();
      // A null value gives 0 bytes, and PointToList then refuses it.
      return PointToList(value, value ? sizeof *value : 0, size, out);
    }
  }
  const Row* row = FindRow(pid);
  if (!row || !row->pointer) return Unknown(pid);
  if (row->readInOpOnly && state != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
  // A size query needs no value (and takes no snapshot).
  if (size == 0 && !out) {
    size = row->width;
    return QB_OK;
  }
  void* value = row->field(*this);
  if (!value) return QB_DEV_INVALIDSTATE;
  return ParameterStoragePointer(value, row->width, size, out);
}

// Checks run from cheap to specific and all of them come before the copy, so a refused write
// leaves the old value in place.
QbResult ProcessingUnitParameters::Write(uint32_t state, uint32_t pid, uint32_t size, const void* data) {
  bool handled = false;
  const QbResult special = WriteSpecial(state, pid, size, data, handled);
  if (handled) return special;
  const Row* row = FindRow(pid);
  if (!row || row->write == WriteClass::None) return UnknownWrite(pid);
  const QbResult checked = CheckWrite(row->write, row->width, state, size, data);
  if (QbFailed(checked)) return checked;
  P& self = *this;
  // Comes after CheckWrite because the accepts functions read the data without testing its size or
  // pointer.
  if (row->accepts && !row->accepts(self, data)) return QB_DEV_INVALIDVALUE;
  void* value = row->field(self);
  // The row's storage may belong to a neighbour that does not exist at the moment.
  if (!value) return QB_DEV_INVALIDSTATE;
  std::memcpy(value, data, row->width);
  if (row->afterWrite) row->afterWrite(self);
  return QB_OK;
}

// Takes the ids whose write is more than a copy into their row's storage. When handled comes back
// false, the returned QB_OK means nothing and Write goes on to the table.
QbResult ProcessingUnitParameters::WriteSpecial(uint32_t state, uint32_t pid, uint32_t size, const void* data,
                                                bool& handled) {
  handled = true;
  if (IsCommand(pid)) {
    // Outside OP a command succeeds without effect, whatever its size or data; only a debug
    // message shows that it was dropped.
    if (state != QB_STATE_OP) {
      ReportIgnoredCommand(pid);
      return QB_OK;
    }
    return RunCommand(pid, size, data);
  }
  switch (pid) {
    case 0x00000041:
      // In any state: 4 bytes store the module-wide value, anything else does nothing.
      if (size == sizeof(uint32_t) && data) ModuleWideParameter41() = U32Of(data);
      return QB_OK;
    case 0x0308027A: {
      const QbResult r = CheckWrite(WriteClass::Init, sizeof config_.MoverWidth, state, size, data);
      if (QbSucceeded(r)) std::memcpy(&config_.MoverWidth, data, sizeof config_.MoverWidth);
      return r;
    }
    case 0x00000054: {
      const QbResult r = CheckWrite(WriteClass::Any, sizeof config_.TeachingDigest, state, size, data);
      if (QbSucceeded(r)) std::memcpy(config_.TeachingDigest, data, sizeof config_.TeachingDigest);
      return r;
    }
    case 0x03080280: {
      const QbResult r = CheckWrite(WriteClass::Init, 4, state, size, data);
      // Goes through the record's setter, although the table's row exposes the seed itself for
      // reading.
      if (QbSucceeded(r)) noise_.SetSeed(U32Of(data));
      return r;
    }
    case 0x0308027F: {
      const QbResult r = CheckWrite(WriteClass::Init, 4, state, size, data);
      if (QbSucceeded(r)) noise_.SetFixedSeed(U32Of(data));
      return r;
    }
    case 0x03080246: {
      QbResult r = CheckWrite(WriteClass::Any, 4, state, size, data);
      // The write needs the detection, whereas reading the same id needs the id detection, so one
      // can work while the other is refused.
      if (QbSucceeded(r) && !detection_) r = QB_DEV_INVALIDSTATE;
      if (QbSucceeded(r)) detection_->SetTrigger(U32Of(data));
      return r;
    }
    case 0x03080247:
    case 0x03080248:
    case 0x03080249: {
      QbResult r = CheckWrite(WriteClass::Any, sizeof(double), state, size, data);
      // Size and pointer are checked first, so a malformed write reports its own error even when
      // the id detection is missing.
      if (QbSucceeded(r) && !idDetection_) r = QB_DEV_INVALIDSTATE;
      if (QbFailed(r)) return r;
      double value;
      std::memcpy(&value, data, sizeof value);
      if (pid == 0x03080247) idDetection_->SetDelayBetweenMoversInPack(value);
      if (pid == 0x03080248) idDetection_->SetDelayBetweenMoverPacks(value);
      if (pid == 0x03080249) idDetection_->SetGapToDefineMoverPack(value);
      return QB_OK;
    }
    case 0x03080253: {
      QbResult r = CheckWrite(WriteClass::Any, 4, state, size, data);
      if (QbSucceeded(r) && !idDetection_) r = QB_DEV_INVALIDSTATE;
      if (QbSucceeded(r)) idDetection_->SetMoverIdPositionAssignment(U32Of(data));
      return r;
    }
    case 0x03080267: {
      // The list has no fixed length, so CheckWrite does not fit: any whole number of entries is
      // accepted, in any state. Size 0 hands over an empty list, and data may then be null.
      if (size % sizeof(ExpectedMoverId) != 0) return QB_DEV_SIZE;
      if (size && !data) return QB_E_POINTER;
      if (!idDetection_) return QB_DEV_INVALIDSTATE;
      // The entries may sit anywhere in the caller's buffer: copy them out.
      SdkVector<ExpectedMoverId> entries;
      const uint32_t count = size / sizeof(ExpectedMoverId);
      entries.Resize(count);
      if (count) std::memcpy(entries.Data(), data, size);
      idDetection_->SetExpectedIds(entries.Data(), count);
      return QB_OK;
    }
  }
  handled = false;
  return QB_OK;
}

// Reached only in OP. Just the two start commands look at size and data; the others ignore them.
// An id added to kCommands without a case here would succeed and do nothing.
QbResult ProcessingUnitParameters::RunCommand(uint32_t pid, uint32_t size, const void* data) {
  switch (pid) {
    case 0x03080228:
      return teaching_ ? teaching_->StartStandstill(size, data) : QB_DEV_INVALIDSTATE;
    case 0x03080269:
      return teaching_ ? teaching_->StartMovement(size, data) : QB_DEV_INVALIDSTATE;
    case 0x03080270:
      return teaching_ ? teaching_->Stop() : QB_DEV_INVALIDSTATE;
    case 0x03080291:
      return teaching_ ? teaching_->RequestSave() : QB_DEV_INVALIDSTATE;
    case 0x030802B5:
      // Unlike the redetection below, this request is refused when there is no auxiliary task.
      if (!config_.AuxTaskPresent || !detection_) return QB_DEV_INVALIDSTATE;
      detection_->RequestDetection();
      return QB_OK;
    case 0x00000098: {
      if (!detection_) return QB_DEV_INVALIDSTATE;
      const QbResult r = detection_->RequestRedetection();
      // A refused request leaves the start-up counter untouched.
      if (QbFailed(r)) return r;
      // Without an auxiliary task the master line runs the detection again
      // once the start-up counter is back at 0.
      if (!config_.AuxTaskPresent && links_.startUpCounter) {
        uint32_t count = links_.startUpCounter->load();
        // Lowers the shared counter by one but never below 0: 3 becomes 2, while 0 stays 0 instead
        // of wrapping to 0xFFFFFFFF. A failed exchange reloads count, so a change by another task
        // is taken into account before the next try.
        while (count != 0 && !links_.startUpCounter->compare_exchange_weak(count, count - 1)) {
        }
      }
      return QB_OK;
    }
    case 0x03080250:
      // Succeeds even without a detection, unlike the commands above.
      if (detection_) detection_->ForwardArrive();
      return QB_OK;
    case 0x00000044:
      // Only sets the request; the dump is not written here. A second command before the request
      // is taken leaves the same 1 and adds nothing.
      if (links_.dumpRequest) links_.dumpRequest->store(1);
      return QB_OK;
  }
  return QB_OK;
}

void ProcessingUnitParameters::ReportIgnoredCommand(uint32_t pid) {
  // The finished text is 41 characters plus the terminator, because the id always prints as eight
  // digits.
  char text[64];
  FormatBounded(text, sizeof text, "Command 0x%08X is ignored outside OP.", pid);
  ReportMessage(logger_, kMessageDebug, MessageKind::Debug, static_cast<const char*>(text), 0.0, 0.0, 0.0);
}

}  // namespace QbIoKyr
