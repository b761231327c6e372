/*
 * Answers read, write and pointer requests for the parameters of a motor module, each picked out
 * by a numeric id. The drive-level and encoder-level functions return an empty optional for an id
 * they do not own, so a caller can try another level, while the raw and pointer functions end in
 * QB_DEV_UNKNOWNPARA. Two constant tables map encoder-level ids to a size and a small function,
 * and shared helpers check size, pointer and module state around them. Reads can draw on the
 * module's table row while writes go to its configuration record, its setters or its data areas,
 * so one id may have more than one home. The simulated drive values need the links installed
 * first.
 */
#include "modules/ModuleParameters.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/DataKinds.h"
#include "core/ModuleDataRecord.h"
#include "core/ModuleDataStore.h"
#include "core/ModuleTable.h"
#include "core/SimulatedModuleIo.h"
#include "core/TrackModelInterfaces.h"
#include "framework/util/StreamWriter.h"
#include "modules/DataArea.h"
#include "modules/EncoderModule.h"
#include "modules/ModuleConfigRecord.h"

namespace QbIoKyr::Core::QbCom {

namespace {

// Written at module start and stop, read by parameter requests; both in the
// configuration context.
constinit const ModuleParameterLinks* g_links = nullptr;

// The most movers a module's list holds (the 45-coil hall types).
constexpr uint32_t kMaxListedMovers = 16;

// --- sizes and copies ------------------------------------------------------------------

// A fixed-size read: exactly n bytes, else the size n and 0x98110705.
bool SizeIsExact(uint32_t n, uint32_t& size) {
  if (size == n) return true;
  // A larger buffer is refused just as a smaller one is. A caller can pass size 0 to learn the
  // length: for a 4-byte value it gets size 4 and the size error, then asks again with 4.
  size = n;
  return false;
}

// The zero-length case comes before the pointer test, so an empty value succeeds even when the
// caller passes no buffer.
QbResult CopyOut(const void* value, uint32_t n, void* data) {
  if (n == 0) return QB_OK;
  if (!data) return QB_E_POINTER;
  std::memcpy(data, value, n);
  return QB_OK;
}

// Copies as many bytes as the type of value has and checks no size. The caller must already have
// compared the requested size with that same width, as the drive-level cases do with SizeIsExact.
template <typename V>
QbResult CopyValueOut(const V& value, void* data) {
  return CopyOut(&value, sizeof value, data);
}

// A fixed-size write: exactly the value's size, else 0x98110705.
template <typename V>
std::optional<QbResult> TakeValue(V& value, uint32_t size, const void* data) {
  if (size != sizeof(V)) return QB_DEV_SIZE;
  if (!data) return QB_E_POINTER;
  std::memcpy(&value, data, sizeof(V));
  // An empty result means the value was stored; WriteRecord turns it into QB_OK.
  return std::nullopt;
}

// A size that a 64-bit byte count may not fit into: saturated, so that a
// count too large for any buffer is still reported as too large.
uint32_t SaturatedSize(uint64_t bytes) {
  // For example, 4294967296 bytes becomes 4294967295, where a plain cast would give 0 and make a
  // huge value look empty.
  return bytes > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(bytes);
}

// --- the row -----------------------------------------------------------------------------

ModuleHandle* RowOf(IMotorModule& motor) {
  // The link is untyped, so the cast holds only while the object kept under kRowRecordKind is a
  // ModuleHandle. Callers get null for a handle that IsUsableRow refuses and must test for it
  // before they touch row->table.
  auto* handle = static_cast<ModuleHandle*>(motor.GetLink(kRowRecordKind));
  return IsUsableRow(handle) ? handle : nullptr;
}

// Reads the status word afresh at each call, so two calls may see different states of the row.
// With a mask of several bits, one set bit is enough.
bool StatusBitSet(ModuleHandle& row, uint16_t bit) { return (row.table->ReadStatusWord(row) & bit) != 0; }

// --- the type record, looked up at every read -----------------------------------------------

std::optional<double> TypeRecordValue(uint32_t code, double ModuleTypeRecord::*field) {
  // Both shared pointers stay in scope until the double has been copied out, so the result does
  // not depend on the record living on. A missing table and an unknown type code give the same
  // empty answer.
  SharedPtr<ModuleTypeTable> table = ModuleTypeTable::Instance();
  if (!table) return std::nullopt;
  SharedPtr<ModuleTypeRecord> record = table->Find(code);
  if (!record) return std::nullopt;
  return (*record.Get()).*field;
}

// --- the encoder level's explicit ids ----------------------------------------------------

// Where a value comes from: the row or else the record, the row alone, or
// the module itself.
enum class Source : uint8_t { RowOrRecord, RowOnly, Module };

// Fills value (at most 16 bytes) or answers why it cannot.
using FetchValue = QbResult (*)(const ModuleParameterSubject& subject, ModuleHandle* row, uint8_t* value);

// One readable id. The size is both what the caller must ask for and what ReadExplicit copies out,
// so it has to match the width of the value that fetch stores.
struct ReadEntry {
  uint32_t id;
  uint32_t size;
  Source source;
  FetchValue fetch;
};

// Stores the value at the width of its deduced type, without a bound check: V may have at most 16
// bytes, the length of the buffer in ReadExplicit. If a getter's return type changes width, the
// size in its table entry must change with it.
template <typename V>
QbResult Put(uint8_t* value, const V& v) {
  std::memcpy(value, &v, sizeof v);
  return QB_OK;
}

// An absent identity is answered as a state error, not as 16 zero bytes that could be taken for a
// real identity.
QbResult PutIdentity(uint8_t* value, const ModuleIdentity* identity) {
  if (!identity) return QB_DEV_INVALIDSTATE;
  return Put(value, *identity);
}

// Goes from the module's current type code to the shared type table, so the value follows the code
// at each read. MemberPointer answers the same two ids from the type record held in the subject
// instead.
QbResult PutTypeValue(const ModuleParameterSubject& s, double ModuleTypeRecord::*field, uint8_t* value) {
  const std::optional<double> v = TypeRecordValue(s.motor->GetTypeCode(), field);
  if (!v) return QB_DEV_INVALIDSTATE;
  return Put(value, *v);
}

// Uses row without a null test. That holds because the entries calling it are marked RowOnly, and
// ReadExplicit refuses those before the fetch when there is no usable row.
QbResult PutStatusBit(ModuleHandle* row, uint16_t bit, uint8_t* value) {
  value[0] = StatusBitSet(*row, bit) ? 1 : 0;
  return QB_OK;
}

// In the order in which the ids are tested.
constexpr ReadEntry kEncoderReads[] = {
    {ModulePid::DriveObjectId, 4, Source::RowOrRecord,
     [](const ModuleParameterSubject& s, ModuleHandle*, uint8_t* v) { return Put(v, *s.motor->GetDriveObjectId()); }},
    {ModulePid::EncoderObjectId, 4, Source::RowOrRecord,
     [](const ModuleParameterSubject& s, ModuleHandle*, uint8_t* v) {
       return Put(v, *s.motor->GetEncoderObjectId());
     }},
    {ModulePid::LypTerminalObjectId, 4, Source::RowOrRecord,
     [](const ModuleParameterSubject& s, ModuleHandle*, uint8_t* v) {
       return Put(v, *s.motor->GetLypTerminalObjectId());
     }},
    {ModulePid::ModuleNumber, 4, Source::RowOnly,
     [](const ModuleParameterSubject& s, ModuleHandle*, uint8_t* v) { return Put(v, s.motor->GetGlobalNumber()); }},
    {ModulePid::PositionIndex, 4, Source::RowOrRecord,
     [](const ModuleParameterSubject& s, ModuleHandle*, uint8_t* v) { return Put(v, s.motor->GetPositionIndex()); }},
    {ModulePid::Column16, 8, Source::RowOrRecord,
     [](const ModuleParameterSubject& s, ModuleHandle*, uint8_t* v) { return Put(v, s.motor->GetColumn16()); }},
    {ModulePid::Offset, 8, Source::RowOrRecord,
     [](const ModuleParameterSubject& s, ModuleHandle*, uint8_t* v) { return Put(v, s.motor->GetOffset()); }},
    {ModulePid::Scaling, 8, Source::RowOrRecord,
     [](const ModuleParameterSubject& s, ModuleHandle*, uint8_t* v) { return Put(v, s.motor->GetScaling()); }},
    {ModulePid::DriveConfigIdentity, 16, Source::RowOnly,
     [](const ModuleParameterSubject& s, ModuleHandle*, uint8_t* v) {
       return PutIdentity(v, s.motor->GetDriveConfigIdentity());
     }},
    {ModulePid::DriveOnlineIdentity, 16, Source::RowOnly,
     [](const ModuleParameterSubject& s, ModuleHandle*, uint8_t* v) {
       return PutIdentity(v, s.motor->GetDriveOnlineIdentity());
     }},
    {ModulePid::EncoderConfigIdentity, 16, Source::RowOnly,
     [](const ModuleParameterSubject& s, ModuleHandle*, uint8_t* v) {
       return PutIdentity(v, s.motor->GetEncoderConfigIdentity());
     }},
    {ModulePid::EncoderOnlineIdentity, 16, Source::RowOnly,
     [](const ModuleParameterSubject& s, ModuleHandle*, uint8_t* v) {
       return PutIdentity(v, s.motor->GetEncoderOnlineIdentity());
     }},
    {ModulePid::CurveAngle, 8, Source::Module,
     [](const ModuleParameterSubject& s, ModuleHandle*, uint8_t* v) {
       return PutTypeValue(s, &ModuleTypeRecord::curveAngle, v);
     }},
    {ModulePid::TaskObjectId, 4, Source::RowOrRecord,
     [](const ModuleParameterSubject& s, ModuleHandle*, uint8_t* v) { return Put(v, s.motor->GetTaskObjectId()); }},
    {ModulePid::TypeLength, 8, Source::Module,
     [](const ModuleParameterSubject& s, ModuleHandle*, uint8_t* v) {
       return PutTypeValue(s, &ModuleTypeRecord::length, v);
     }},
    {ModulePid::DriveNetworkId, 6, Source::RowOnly,
     [](const ModuleParameterSubject&, ModuleHandle* row, uint8_t* v) {
       // The row is known to be present here, as the entry is RowOnly. The copy length comes from
       // the type and has to agree with the 6 given in the entry.
       std::memcpy(v, row->table->EtherCatNetId(*row), sizeof(EtherCatNetIdBytes));
       return QB_OK;
     }},
    // Column 6 as it stands at the module's own row position.
    {ModulePid::SortOrder, 2, Source::RowOnly,
     [](const ModuleParameterSubject&, ModuleHandle* row, uint8_t* v) { return Put(v, *row->table->AddressOrder(*row)); }},
    {ModulePid::TypeCode, 4, Source::Module,
     [](const ModuleParameterSubject& s, ModuleHandle*, uint8_t* v) { return Put(v, s.motor->GetTypeCode()); }},
    {ModulePid::DriveStationAddress, 2, Source::RowOnly,
     [](const ModuleParameterSubject&, ModuleHandle* row, uint8_t* v) {
       return Put(v, *row->table->DriveTerminalPort(*row));
     }},
    {ModulePid::SensorStationAddress, 2, Source::RowOnly,
     [](const ModuleParameterSubject&, ModuleHandle* row, uint8_t* v) {
       return Put(v, *row->table->EncoderTerminalPort(*row));
     }},
    {ModulePid::ContextValue, 2, Source::RowOrRecord,
     [](const ModuleParameterSubject& s, ModuleHandle* row, uint8_t* v) {
       // The row has precedence; the record's field, which is the one a write of this id fills, is
       // consulted only when there is no usable row. With neither, the read is a state error.
       if (row) return Put(v, *row->table->ContextId(*row));
       const ModuleConfigRecord* record = s.motor->GetConfigRecordConst();
       if (!record) return QB_DEV_INVALIDSTATE;
       return Put(v, record->pid3002090);
     }},
    {ModulePid::ConstantZero, 4, Source::Module,
     [](const ModuleParameterSubject& s, ModuleHandle*, uint8_t* v) { return Put(v, *s.constantZero); }},
    {ModulePid::GroupLeaderBit, 1, Source::RowOnly,
     [](const ModuleParameterSubject&, ModuleHandle* row, uint8_t* v) {
       // Taken from the live status word, whereas a pointer request for this id gets the flag byte
       // of the identification record through FlagPointer.
       return PutStatusBit(row, ModuleStatus::GroupLeader, v);
     }},
    {ModulePid::GroupStartBit, 1, Source::RowOnly,
     [](const ModuleParameterSubject&, ModuleHandle* row, uint8_t* v) {
       return PutStatusBit(row, ModuleStatus::GroupStart, v);
     }},
    {ModulePid::Version, 16, Source::Module,
     [](const ModuleParameterSubject& s, ModuleHandle*, uint8_t* v) { return Put(v, *s.version); }},
};

// Scans in table order and returns the first match, so a second entry with the same id would not
// be reached. Null tells the caller to try the other kinds of id.
const ReadEntry* FindRead(uint32_t id) {
  for (const ReadEntry& entry : kEncoderReads) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

// Reads one table entry through a zeroed local buffer, so the caller's data stays untouched when
// the fetch fails. The size is tested first: a wrong size gets the right one back even while the
// module has no row.
QbResult ReadExplicit(const ModuleParameterSubject& subject, const ReadEntry& entry, uint32_t& size, void* data) {
  if (!SizeIsExact(entry.size, size)) return QB_DEV_SIZE;
  ModuleHandle* row = RowOf(*subject.motor);
  // RowOnly is the one source enforced here. For the other two kinds the fetch function is called
  // with a row that may be null and has to cope with that itself.
  if (entry.source == Source::RowOnly && !row) return QB_DEV_INVALIDSTATE;
  uint8_t value[16] = {};
  const QbResult fetched = entry.fetch(subject, row, value);
  if (QbFailed(fetched)) return fetched;
  return CopyOut(value, entry.size, data);
}

// --- the data-area read ----------------------------------------------------------------

// Image area 20 over the corrected-value buffer, for the framework's
// data-area helpers.
struct CorrectedImage {
  double* values;
  uint32_t areaSize;

  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out, uint32_t flags) const {
    // A missing buffer is answered like an unknown area, so the helpers need no separate case for
    // a module without corrected values.
    if (area != kCorrectedImageArea || !values) return QB_DEV_NODATAAREA;
    return DataAreaPointer(values, areaSize, offset, size, out, flags);
  }
};

// --- the CoE values ------------------------------------------------------------------------

const CoePidTable& PidTable() {
  // Built at the first call and kept for the life of the program; the language makes sure that
  // concurrent first calls build it once.
  static const CoePidTable table = CoePidTable::Standard();
  return table;
}

struct CoeValues {
  uint32_t bytes;  // n: the module's count of the kind times its element size
  void* pointer;   // the row's value pointer of the kind, null when none
};

// Gathers length and address of one kind of value from the row's data record. With 3 values of a
// 4-byte kind, bytes is 12. No usable row gives 0 and null; a record without a store also gives 0
// bytes, yet its pointer is still passed on, so callers must look at both fields.
CoeValues CoeValuesOf(IMotorModule& motor, uint16_t kind) {
  ModuleHandle* row = RowOf(motor);
  if (!row) return {0, nullptr};
  ModuleDataRecord* record = row->table->DataRecord(*row);
  const uint32_t count = record->store ? record->store->GetModuleKindCount(kind, row->row) : 0;
  return {count * GetDataTypeSize(kind), record->data[kind]};
}

// Accepts any buffer that is large enough, unlike the fixed-size reads, and reports the length
// used. With 12 bytes of values, a size of 8 comes back as 12 with the size error, and a size of
// 20 gets the copy and comes back as 12.
QbResult ReadCoe(const ModuleParameterSubject& subject, uint16_t kind, uint32_t& size, void* data) {
  if (subject.objectState != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
  const CoeValues values = CoeValuesOf(*subject.motor, kind);
  if (size < values.bytes) {
    size = values.bytes;
    return QB_DEV_SIZE;
  }
  size = values.bytes;
  // Also the path of a module without a row: its length of 0 passes the size test, so the null
  // pointer is what turns it into a state error, with size already set to 0.
  if (!values.pointer) return QB_DEV_INVALIDSTATE;
  return CopyOut(values.pointer, values.bytes, data);
}

QbResult CoePointer(const ModuleParameterSubject& subject, uint16_t kind, uint32_t& size, void** out) {
  if (subject.objectState != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
  const CoeValues values = CoeValuesOf(*subject.motor, kind);
  // Kept because size is overwritten with the real length before the tests, so that the caller
  // learns it on each of the outcomes below.
  const uint32_t asked = size;
  size = values.bytes;
  if (asked < values.bytes) return QB_DEV_SIZE;
  if (!values.pointer) return QB_DEV_INVALIDSTATE;
  // Reached only when the module has 0 bytes of this kind, since an asked size of 0 below a real
  // length was refused above. Without an out pointer this is a successful length query.
  if (asked == 0) return out ? QB_DEV_NODATAAREA : QB_OK;
  if (!out) return QB_E_POINTER;
  // Tested before the too-large case, so asking for bytes of an empty kind gives an invalid value
  // and not a size error.
  if (values.bytes == 0) return QB_DEV_INVALIDVALUE;
  // A pointer needs the exact length. With 12 bytes of values, 8 and 16 are both refused and 12
  // gets the pointer; size is 12 afterwards in all three cases.
  if (asked > values.bytes) return QB_DEV_SIZE;
  *out = values.pointer;
  return QB_OK;
}

// --- the mover ids ---------------------------------------------------------------------------

QbResult ReadMoverIds(const ModuleParameterSubject& subject, uint32_t& size, void* data) {
  if (subject.objectState != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
  // A null buffer is allowed with size 0, which makes the call a query for the needed length.
  if (size != 0 && !data) return QB_E_POINTER;
  // One consistent picture of the list's ids, read under its lock: a mover
  // is called only while it is listed, never after it may have gone.
  uint32_t ids[kMaxListedMovers] = {};
  // A subject without a mover list reads as an empty list, not as an error.
  uint32_t count = subject.movers ? subject.movers->CopyObjectIds(ids, kMaxListedMovers) : 0;
  // Keeps the loop below inside ids even if the list reports more movers than the array holds.
  if (count > kMaxListedMovers) count = kMaxListedMovers;
  StreamWriter writer(data, size);
  for (uint32_t i = 0; i < count; ++i) writer.WriteU32(ids[i]);
  // The total is the length that all ids need, and the position is how far the buffer was filled.
  // Three movers need 12 bytes: with a size of 8 the caller gets 12 and the size error, with 16 it
  // gets the ids and a size of 12.
  const uint32_t total = static_cast<uint32_t>(writer.GetTotal());
  if (total > size) {
    size = total;
    return QB_DEV_SIZE;
  }
  size = static_cast<uint32_t>(writer.GetPosition());
  return QB_OK;
}

// --- the writes --------------------------------------------------------------------------

// Writes of the record, only while the module has it.
using StoreValue = std::optional<QbResult> (*)(IMotorModule& motor, ModuleConfigRecord& record, uint32_t size,
                                               const void* data);

// One writable id. WriteRecord compares size and rejects null data before it calls store, so the
// functions in the table may read that many bytes without testing again.
struct WriteEntry {
  uint32_t id;
  uint32_t size;
  StoreValue store;
};

// Reads a V from the caller's bytes by copying, so the buffer need not be aligned for V. It tests
// neither length nor null; callers do both beforehand.
template <typename V>
V ValueOf(const void* data) {
  V value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// The factor and its reciprocal, 0.0 for a factor of 0.
void StoreScaling(ModuleConfigRecord& record, double factor) {
  // Both fields must change together, or the two directions of the conversion disagree. A factor
  // of 0.5 stores 2.0 as its reciprocal; a factor of 0 stores 0.0 so that no infinity gets into
  // later arithmetic.
  record.scaling = factor;
  record.inverseScaling = factor != 0.0 ? 1.0 / factor : 0.0;
}

// In the order in which the ids are tested.
constexpr WriteEntry kRecordWrites[] = {
    {ModulePid::ContextValue, 2,
     [](IMotorModule&, ModuleConfigRecord& r, uint32_t size, const void* data) {
       return TakeValue(r.pid3002090, size, data);
     }},
    {ModulePid::TaskObjectId, 4,
     [](IMotorModule&, ModuleConfigRecord& r, uint32_t size, const void* data) {
       return TakeValue(r.taskObjectId, size, data);
     }},
    {ModulePid::DriveObjectId, 4,
     [](IMotorModule&, ModuleConfigRecord& r, uint32_t size, const void* data) {
       return TakeValue(r.driveObjectId, size, data);
     }},
    {ModulePid::EncoderObjectId, 4,
     [](IMotorModule&, ModuleConfigRecord& r, uint32_t size, const void* data) {
       return TakeValue(r.encoderObjectId, size, data);
     }},
    {ModulePid::PositionIndex, 4,
     [](IMotorModule& m, ModuleConfigRecord&, uint32_t, const void* data) -> std::optional<QbResult> {
       // Goes through the module's setter instead of a record field, and the setter's own result
       // becomes the answer. ValueOf can be used directly because WriteRecord has already checked
       // the 4 bytes.
       return m.SetPositionIndex(ValueOf<uint32_t>(data));
     }},
    {ModulePid::Column16, 8,
     [](IMotorModule& m, ModuleConfigRecord&, uint32_t, const void* data) -> std::optional<QbResult> {
       return m.SetColumn16(ValueOf<double>(data));
     }},
    {ModulePid::Offset, 8,
     [](IMotorModule&, ModuleConfigRecord& r, uint32_t size, const void* data) {
       return TakeValue(r.offset, size, data);
     }},
    {ModulePid::Scaling, 8,
     [](IMotorModule&, ModuleConfigRecord& r, uint32_t, const void* data) -> std::optional<QbResult> {
       // TakeValue would set the factor alone; this keeps the reciprocal in step.
       StoreScaling(r, ValueOf<double>(data));
       return std::nullopt;
     }},
    {ModulePid::GroupStartBit, 1,
     [](IMotorModule&, ModuleConfigRecord& r, uint32_t size, const void* data) {
       // Fills the record's flag, while a read of the same id reports the row's status bit.
       // GroupLeaderBit has no entry in this table.
       return TakeValue(r.groupStartFlag, size, data);
     }},
};

// Checks size, then data, then the record, so a malformed request gets the same answer in every
// module state. The record is required even for the entries that only call a setter on the module.
QbResult WriteRecord(IMotorModule& motor, const WriteEntry& entry, uint32_t size, const void* data) {
  if (size != entry.size) return QB_DEV_SIZE;
  if (!data) return QB_E_POINTER;
  ModuleConfigRecord* record = motor.GetConfigRecord();
  if (!record) return QB_DEV_INVALIDSTATE;
  return entry.store(motor, *record, size, data).value_or(QB_OK);
}

// Returns the first area carrying the id. A module may have no list at all, and the list may
// contain null entries, which are skipped.
DataArea* AreaWithId(IMotorModule& motor, uint32_t id) {
  SdkVector<DataArea*>* areas = motor.GetDataAreas();
  if (!areas) return nullptr;
  for (DataArea* area : *areas) {
    if (area && area->GetId() == id) return area;
  }
  return nullptr;
}

// --- the pointer access ----------------------------------------------------------------------

// The storage of a row-backed id and its size; null storage when the id is
// not answered from the row.
struct RowStorage {
  // Points at live storage, not at a copy, except for the position index; see RowStorageOf.
  void* storage;
  uint32_t size;
};

RowStorage RowStorageOf(const ModuleParameterSubject& subject, ModuleHandle& row, uint32_t id) {
  ModuleTable& table = *row.table;
  // Fetched only if the table keeps such records. Without them the module number and type code
  // return null storage, and ModuleParameterPointer moves on to its later sources.
  IdentificationRecord* identification = table.HasIdentificationRecords() ? table.Identification(row) : nullptr;
  switch (id) {
    case ModulePid::DriveObjectId: return {table.DriveObjectId(row), 4};
    case ModulePid::EncoderObjectId: return {table.EncoderObjectId(row), 4};
    case ModulePid::ModuleNumber:
      return identification ? RowStorage{&identification->moduleNumber, 4} : RowStorage{nullptr, 0};
    // The row number is copied into the subject at each request and the caller gets the address of
    // that copy. A write through the pointer therefore leaves the row's own number alone, and the
    // copy must live as long as the pointer is used.
    case ModulePid::PositionIndex:
      *subject.rowIndexCopy = row.row;
      return {subject.rowIndexCopy, 4};
    case ModulePid::Column16: return {table.Pid308028B(row), 8};
    case ModulePid::Offset: return {table.Offset(row), 8};
    case ModulePid::Scaling: return {table.Scaling(row), 8};
    case ModulePid::OnaStartPosition: return {table.Pid3080221(row), 4};
    case ModulePid::DriveConfigIdentity: return {table.DriveConfigIdentity(row), 16};
    case ModulePid::DriveOnlineIdentity: return {table.DriveOnlineIdentity(row), 16};
    case ModulePid::EncoderConfigIdentity: return {table.EncoderConfigIdentity(row), 16};
    case ModulePid::EncoderOnlineIdentity: return {table.EncoderOnlineIdentity(row), 16};
    case ModulePid::TaskObjectId: return {table.TaskObjectId(row), 4};
    case ModulePid::DriveNetworkId: return {table.EtherCatNetId(row), 6};
    case ModulePid::TypeCode:
      return identification ? RowStorage{&identification->typeCode, 4} : RowStorage{nullptr, 0};
    case ModulePid::DriveStationAddress: return {table.DriveTerminalPort(row), 2};
    case ModulePid::SensorStationAddress: return {table.EncoderTerminalPort(row), 2};
    case ModulePid::ContextValue: return {table.ContextId(row), 2};
    default: return {nullptr, 0};
  }
}

// Module members by the pointer rule; nullopt for an id that is none.
std::optional<QbResult> MemberPointer(const ModuleParameterSubject& subject, uint32_t id, uint32_t& size,
                                      void** out) {
  // Taken from the subject without a new lookup, so the pointer leads into that one record and is
  // valid only as long as it lives. Null is passed on as null storage for ParameterStoragePointer
  // to answer.
  const ModuleTypeRecord* record = subject.typeRecord;
  switch (id) {
    case ModulePid::VersionText: return ParameterStoragePointer(subject.versionText, kVersionTextSize, size, out);
    case ModulePid::Version: return ParameterStoragePointer(subject.version, sizeof(ObjectVersion), size, out);
    case ModulePid::ConstantZero: return ParameterStoragePointer(subject.constantZero, 4, size, out);
    case ModulePid::CurveAngle:
      return ParameterStoragePointer(record ? const_cast<double*>(&record->curveAngle) : nullptr, 8, size, out);
    case ModulePid::TypeLength:
      return ParameterStoragePointer(record ? const_cast<double*>(&record->length) : nullptr, 8, size, out);
    default: return std::nullopt;
  }
}

// Any id other than GroupLeaderBit is treated as the group start flag, so the caller must let only
// those two ids through. The byte lies in the identification record, which is why a table without
// such records gives a state error.
QbResult FlagPointer(IMotorModule& motor, uint32_t id, uint32_t& size, void** out) {
  ModuleHandle* row = RowOf(motor);
  if (!row || !row->table->HasIdentificationRecords()) return QB_DEV_INVALIDSTATE;
  IdentificationRecord* identification = row->table->Identification(*row);
  uint8_t* flag = id == ModulePid::GroupLeaderBit ? &identification->groupLeaderFlag : &identification->groupStartFlag;
  return ParameterStoragePointer(flag, 1, size, out);
}

// --- raw values --------------------------------------------------------------------------

// Exactly n bytes of value into the caller's buffer.
QbResult ReadExactRaw(const void* value, uint32_t n, uint32_t* size, void* data) {
  // The raw calls pass size by pointer, so it is tested here before SizeIsExact takes it as a
  // reference.
  if (!size) return QB_E_POINTER;
  if (!SizeIsExact(n, *size)) return QB_DEV_SIZE;
  return CopyOut(value, n, data);
}

// A list of count records of recordSize bytes: at least its length gets the
// copy and the length, a smaller size the length and 0x98110705. The length
// is formed in 64 bits, as count x recordSize can pass 2^32.
QbResult ReadRecordList(const void* records, uint64_t count, uint32_t recordSize, uint32_t* size, void* data) {
  // For example, 268435456 records of 16 bytes make 4294967296 bytes; in 32 bits that would be 0
  // and would pass for an empty list. The caller must have tested size for null.
  const uint64_t bytes = count * recordSize;
  if (uint64_t(*size) < bytes) {
    *size = SaturatedSize(bytes);
    return QB_DEV_SIZE;
  }
  // Comes after the size test, so the needed length is reported first; an empty list may have a
  // null pointer.
  if (bytes > 0 && !records) return QB_DEV_INVALIDSTATE;
  // The narrowing loses nothing: bytes is no larger than *size here, which is a 32-bit value.
  const QbResult copied = CopyOut(records, static_cast<uint32_t>(bytes), data);
  // A failed copy, such as one without a buffer, leaves the caller's size as it was.
  if (QbSucceeded(copied)) *size = static_cast<uint32_t>(bytes);
  return copied;
}

}  // namespace

// Keeps only the pointer, so the links must outlive their use here. With null installed, the two
// simulated values answer with a state error.
void InstallModuleParameterLinks(const ModuleParameterLinks* links) { g_links = links; }

const ModuleParameterLinks* InstalledModuleParameterLinks() { return g_links; }

// Tests the size before the drive or the links in each case, so a caller can learn a value's
// length even when the value cannot be read yet. An empty result means that the id does not belong
// to this level.
std::optional<QbResult> ReadDriveLevelParameter(IMotorModule& motor, ModuleDrive* drive,
                                                Simulation::IoModuleSimulation* simulated, uint32_t id,
                                                uint32_t& size, void* data) {
  // Taken once into a local, so the null test and the later use refer to the same links.
  const ModuleParameterLinks* links = g_links;
  switch (id) {
    case ModulePid::DriveState: {
      if (!SizeIsExact(4, size)) return QB_DEV_SIZE;
      ModuleDriveLink* link = DriveLinkOf(drive);
      if (!link) return QB_DEV_INVALIDSTATE;
      return CopyValueOut(link->GetDriveState(), data);
    }
    case ModulePid::DriveControlWord:
      if (!SizeIsExact(2, size)) return QB_DEV_SIZE;
      // Asked of the module and not of the drive, so the two words can be read with a null drive.
      return CopyValueOut(motor.GetDriveControlWord(), data);
    case ModulePid::DriveStatusWord:
      if (!SizeIsExact(2, size)) return QB_DEV_SIZE;
      return CopyValueOut(motor.GetDriveStatusWord(), data);
    case ModulePid::SimulatedSecondValue:
    case ModulePid::SimulatedFirstValue: {
      if (!SizeIsExact(8, size)) return QB_DEV_SIZE;
      if (!simulated || !drive || !links) return QB_DEV_INVALIDSTATE;
      const auto statistic = id == ModulePid::SimulatedFirstValue ? links->statisticA : links->statisticB;
      // Either the function or its result may be missing; both end in the state error below.
      const void* value = statistic ? statistic(drive, simulated) : nullptr;
      if (!value) return QB_DEV_INVALIDSTATE;
      // The master line's cycle writes the value while this reads it: one
      // relaxed load of the whole double, never a byte copy.
      const double read = LoadRelaxed(*static_cast<const double*>(value));
      return CopyOut(&read, 8, data);
    }
    default:
      return std::nullopt;
  }
}

// Answers the three drive ids as ReadDriveLevelParameter does, but through the Ona link; the two
// simulated ids fall to the default and give an empty result.
std::optional<QbResult> ReadOnaDriveLevelParameter(IMotorModule& motor, OnaModuleDrive* drive, uint32_t id,
                                                   uint32_t& size, void* data) {
  switch (id) {
    case ModulePid::DriveState: {
      if (!SizeIsExact(4, size)) return QB_DEV_SIZE;
      OnaDriveLink* link = OnaDriveLinkOf(drive);
      if (!link) return QB_DEV_INVALIDSTATE;
      return CopyValueOut(link->GetDriveState(), data);
    }
    case ModulePid::DriveControlWord:
      if (!SizeIsExact(2, size)) return QB_DEV_SIZE;
      return CopyValueOut(motor.GetDriveControlWord(), data);
    case ModulePid::DriveStatusWord:
      if (!SizeIsExact(2, size)) return QB_DEV_SIZE;
      return CopyValueOut(motor.GetDriveStatusWord(), data);
    default:
      return std::nullopt;
  }
}

// Tries the explicit table first, then the version text, the data areas, the CoE ids and the mover
// list. The first source that owns the id gives the final answer, errors included; only an id that
// none of them owns gives the empty result.
std::optional<QbResult> ReadEncoderLevelParameter(const ModuleParameterSubject& subject, uint32_t id,
                                                  uint32_t& size, void* data) {
  if (const ReadEntry* entry = FindRead(id)) return ReadExplicit(subject, *entry, size, data);
  if (id == ModulePid::VersionText) return ReadParameterText(subject.versionText, kVersionTextSize, size, data);
  if (IsDataAreaPid(id)) {
    // A view over the subject's buffer that lives only for this call; the values themselves are
    // not copied into it.
    CorrectedImage image{subject.correctedValues, subject.imageSize};
    return ReadDataAreaParameter(image, id, size, data);
  }
  // Index 0 means that the id is not in the table, so kind 0 cannot be reached by this route.
  if (const uint32_t kind = PidTable().IndexOf(id)) return ReadCoe(subject, static_cast<uint16_t>(kind), size, data);
  if (id == ModulePid::MoverIds) return ReadMoverIds(subject, size, data);
  return std::nullopt;
}

// Tries the record table first and then the data areas, whose own ids serve as parameter ids. A
// match in the table is final even if the write fails, so an area with the same id would not be
// tried.
std::optional<QbResult> WriteEncoderLevelParameter(const ModuleParameterSubject& subject, uint32_t id,
                                                   uint32_t size, const void* data) {
  for (const WriteEntry& entry : kRecordWrites) {
    if (entry.id == id) return WriteRecord(*subject.motor, entry, size, data);
  }
  // The length is passed on unchecked, so judging size and data is left to SetLinks.
  if (DataArea* area = AreaWithId(*subject.motor, id)) return area->SetLinks(size, static_cast<const AreaLink*>(data));
  return std::nullopt;
}

// Softens only the unknown-parameter answer, and only for ids that MayIgnorePid names. Other
// failures, such as a wrong size, pass through unchanged.
QbResult AnswerOfRawWrite(uint32_t id, QbResult raw) {
  return raw == QB_DEV_UNKNOWNPARA && MayIgnorePid(id) ? QB_S_IGNORED : raw;
}

QbResult ModuleParameterPointer(const ModuleParameterSubject& subject, uint32_t id, uint32_t& size, void** out) {
  if (IsDataAreaPid(id)) {
    CorrectedImage image{subject.correctedValues, subject.imageSize};
    return DataAreaParameterPointer(image, id, size, out);
  }
  // Without a usable row, or for an id that has no row storage, the search goes on below. A
  // row-backed id can thus end as an unknown parameter here, where ReadExplicit would give a state
  // error for its RowOnly ids.
  if (ModuleHandle* row = RowOf(*subject.motor)) {
    const RowStorage storage = RowStorageOf(subject, *row, id);
    if (storage.storage) return ParameterStoragePointer(storage.storage, storage.size, size, out);
  }
  if (std::optional<QbResult> member = MemberPointer(subject, id, size, out)) return *member;
  // These need the identification record, which RowStorageOf does not offer for them, so they are
  // handled apart from the other row values.
  if (id == ModulePid::GroupLeaderBit || id == ModulePid::GroupStartBit) return FlagPointer(*subject.motor, id, size, out);
  if (const uint32_t kind = PidTable().IndexOf(id)) return CoePointer(subject, static_cast<uint16_t>(kind), size, out);
  return QB_DEV_UNKNOWNPARA;
}

QbResult ReadCorrectedValuesRaw(IMotorModule& motor, uint32_t id, uint32_t* size, void* data) {
  if (id != ModulePid::CorrectedValues) return QB_DEV_UNKNOWNPARA;
  double* first = nullptr;
  double* last = nullptr;
  motor.GetCorrectedValueBuffer(&first, &last);
  // last points at the final value itself, hence the + 1: with last 89 elements after first there
  // are 90 values, or 720 bytes. With no buffer the count is 0, and then only a size of 0 is
  // accepted.
  const uint64_t count = first && last >= first ? uint64_t(last - first) + 1 : 0;
  return ReadExactRaw(first, SaturatedSize(count * sizeof(double)), size, data);
}

// Handles two ids through the module's owner and leaves the rest to ReadCorrectedValuesRaw, which
// refuses all but its own id. LypLogOrOnaOption means the queue log here and the option byte in
// ReadOnaRaw.
QbResult ReadLypRaw(IMotorModule& motor, LypModuleInternal* lypModule, uint32_t id, uint32_t* size, void* data) {
  if (id != ModulePid::LypValueList && id != ModulePid::LypLogOrOnaOption)
    return ReadCorrectedValuesRaw(motor, id, size, data);
  // ReadRecordList reads *size without a test of its own, so null has to be caught before either
  // call below.
  if (!size) return QB_E_POINTER;
  if (!lypModule || !lypModule->owner) return QB_DEV_INVALIDSTATE;
  if (id == ModulePid::LypValueList) {
    const LypValueList list = lypModule->owner->ValueByHandle(lypModule);
    return ReadRecordList(list.records, list.count, kLypValueRecordSize, size, data);
  }
  const LypQueueLogView log = lypModule->owner->QueueLogByHandle(lypModule);
  return ReadRecordList(log.entries, log.count, kLypLogRecordSize, size, data);
}

// Stores the id in the configuration record only, so the module must have one. Size and data are
// tested first, as in WriteRecord.
QbResult WriteLypRaw(IMotorModule& motor, uint32_t id, uint32_t size, const void* data) {
  if (id != ModulePid::LypTerminalObjectId) return QB_DEV_UNKNOWNPARA;
  if (size != 4) return QB_DEV_SIZE;
  if (!data) return QB_E_POINTER;
  ModuleConfigRecord* record = motor.GetConfigRecord();
  if (!record) return QB_DEV_INVALIDSTATE;
  record->lypTerminalObjectId = ValueOf<uint32_t>(data);
  return QB_OK;
}

// Checks only the id; SetLinks decides on size and data.
QbResult WriteSensorRecordLinksRaw(DataArea& area, uint32_t id, uint32_t size, const void* data) {
  if (id != ModulePid::SensorRecordLinks) return QB_DEV_UNKNOWNPARA;
  return area.SetLinks(size, static_cast<const AreaLink*>(data));
}

QbResult ReadOnaRaw(const OnaParameterSubject& subject, uint32_t id, uint32_t* size, void* data) {
  switch (id) {
    case ModulePid::OnaStartPosition: {
      // Held in a local because ReadExactRaw needs the address of a 4-byte value.
      const float start = subject.motor->GetColumn15();
      return ReadExactRaw(&start, 4, size, data);
    }
    case ModulePid::OnaFactor: {
      // The scaling is a double in the module and a float in this parameter, so digits beyond
      // float precision are lost in the read.
      const float factor = static_cast<float>(subject.motor->GetScaling());
      return ReadExactRaw(&factor, 4, size, data);
    }
    case ModulePid::OnaPolarity: return ReadExactRaw(subject.polarity, 4, size, data);
    case ModulePid::LypLogOrOnaOption: return ReadExactRaw(subject.optionByte, 1, size, data);
    case ModulePid::OnaStored16: return ReadExactRaw(subject.stored->value39D, 16, size, data);
    case ModulePid::OnaStoredWordA: return ReadExactRaw(&subject.stored->value39E, 2, size, data);
    case ModulePid::OnaStoredWordB: return ReadExactRaw(&subject.stored->value39F, 2, size, data);
    case ModulePid::OnaStored24: return ReadExactRaw(subject.stored->value490, 24, size, data);
    default: return QB_DEV_UNKNOWNPARA;
  }
}

QbResult WriteOnaRaw(const OnaParameterSubject& subject, uint32_t id, uint32_t size, const void* data) {
  // Handled before the record is fetched, because the links belong to the hall sensor area and do
  // not depend on it.
  if (id == ModulePid::SensorRecordLinks) return WriteSensorRecordLinksRaw(*subject.hallSensors, id, size, data);
  // May be null. Only the start position, factor and polarity cases test it; the values stored
  // through keep are accepted without a record.
  ModuleConfigRecord* record = subject.motor->GetConfigRecord();
  // Stores a value accepted in every state.
  const auto keep = [&](void* storage, uint32_t n) -> QbResult {
    if (size != n) return QB_DEV_SIZE;
    if (!data) return QB_E_POINTER;
    std::memcpy(storage, data, n);
    return QB_OK;
  };
  switch (id) {
    case ModulePid::OnaStartPosition: {
      if (size != 4) return QB_DEV_SIZE;
      if (!data) return QB_E_POINTER;
      const float start = ValueOf<float>(data);
      // The Ona part orders its modules by this value: a NaN, which orders
      // against nothing, is refused as a negative value is.
      if (!(start >= 0.0f)) return QB_DEV_NODATAAREA;
      // The record serves only as a test of state here, since the value goes to the subject's
      // start position. The range test came first, so -1.0 is refused in the same way with or
      // without a record; 0.0 is accepted.
      if (!record) return QB_DEV_INVALIDSTATE;
      *subject.startPosition = start;
      return QB_OK;
    }
    case ModulePid::OnaFactor:
      if (size != 4) return QB_DEV_SIZE;
      if (!data) return QB_E_POINTER;
      if (!record) return QB_DEV_INVALIDSTATE;
      // Widening a float to double is exact, so no rounding is added: 0.25 stores a scaling of
      // 0.25 and a reciprocal of 4.0.
      StoreScaling(*record, static_cast<double>(ValueOf<float>(data)));
      return QB_OK;
    case ModulePid::OnaPolarity:
      if (size != 4) return QB_DEV_SIZE;
      if (!data) return QB_E_POINTER;
      // As with the start position, the record must exist although the value is stored through the
      // subject.
      if (!record) return QB_DEV_INVALIDSTATE;
      *subject.polarity = ValueOf<uint32_t>(data);
      return QB_OK;
    case ModulePid::LypLogOrOnaOption: return keep(subject.optionByte, 1);
    case ModulePid::OnaStored16: return keep(subject.stored->value39D, 16);
    case ModulePid::OnaStoredWordA: return keep(&subject.stored->value39E, 2);
    case ModulePid::OnaStoredWordB: return keep(&subject.stored->value39F, 2);
    case ModulePid::OnaStored24: return keep(subject.stored->value490, 24);
    default: return QB_DEV_UNKNOWNPARA;
  }
}

}  // namespace QbIoKyr::Core::QbCom
