/*
 * Steps through a unit's modules and turns the answers of their drive terminals into typed values
 * in each module's record. Cycle runs one step of the current phase and then the queue; a step
 * either starts a read through the record and its callback or checks whether the request slot is
 * done. A completion gets the callback back as the request's context and learns from it which
 * table and module the answer belongs to. Object list answers set the supported flags that later
 * let RequestKind through, while data answers go through DecodeEntry into the record. Init comes
 * before Cycle, because it supplies the module list and attaches the queue.
 */
#include "core/ModuleDataProvider.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/ProcessingLineInterfaces.h"
#include "modules/ModuleInterfaces.h"
#include "qb/QbEtherCat.h"

namespace QbIoKyr {

namespace {

constexpr uint32_t kTraceLevel = 0;

// Byte width of a value type code 1 to 10; 0 for any other code.
uint32_t WidthOf(uint8_t type) {
  switch (type) {
    case CoeValueType::I8:
    case CoeValueType::U8:
      return 1;
    case CoeValueType::I16:
    case CoeValueType::U16:
      return 2;
    case CoeValueType::I32:
    case CoeValueType::U32:
    case CoeValueType::F32:
      return 4;
    case CoeValueType::I64:
    case CoeValueType::U64:
    case CoeValueType::F64:
      return 8;
    // Text and Bit end up here too. Callers take the 0 as a refusal, so those two need their own
    // branches in DecodeEntry before any width is asked for.
    default:
      return 0;
  }
}

// A float to an integer type: truncated toward zero within the type's
// range, its limits beyond, NaN 0.
template <typename D>
D SaturatingCast(double value) {
  // NaN has to go first: every comparison below is false for it, so it would reach the cast, which
  // is undefined for NaN.
  if (std::isnan(value)) return 0;
  constexpr D lowest = std::numeric_limits<D>::min();
  // One above the highest value: 2^digits, exact in a double.
  const double aboveHighest = std::ldexp(1.0, std::numeric_limits<D>::digits);
  if (value <= static_cast<double>(lowest)) return lowest;
  // Compared with 2^digits and not with max(), because the highest 64-bit values have no exact
  // double. For int8_t the bound is 128: 127.9 passes and truncates to 127, while 128.0 and above
  // give 127 here.
  if (value >= aboveHighest) return std::numeric_limits<D>::max();
  return static_cast<D>(value);
}

// An f64 beyond the f32 range becomes the infinity of its sign, as IEEE
// rounding has it; the plain conversion leaves that case undefined.
float NarrowToFloat(double value) {
  constexpr double highest = std::numeric_limits<float>::max();
  if (value > highest) return std::numeric_limits<float>::infinity();
  if (value < -highest) return -std::numeric_limits<float>::infinity();
  // NaN fails both comparisons and arrives here, where it stays NaN.
  return static_cast<float>(value);
}

// Picks the conversion at compile time, so that the two cases a plain cast leaves undefined, float
// to integer out of range and double to float out of range, go to the helpers above.
template <typename D, typename S>
D ConvertTo(S value) {
  if constexpr (std::is_integral_v<D> && std::is_floating_point_v<S>) {
    return SaturatingCast<D>(static_cast<double>(value));
  } else if constexpr (std::is_same_v<D, float> && std::is_same_v<S, double>) {
    return NarrowToFloat(value);
  } else {
    // Integers truncate to the destination width; integers become floats
    // by value (a u64 from 2^63 on included).
    return static_cast<D>(value);
  }
}

// The product in the destination type's arithmetic: integers wrap at their
// width (done unsigned, where wrapping is defined), floats as floats.
template <typename D>
D Scale(D value, D factor) {
  if constexpr (std::is_floating_point_v<D>) {
    return value * factor;
  } else {
    using Wide = std::conditional_t<(sizeof(D) <= sizeof(uint32_t)), uint32_t, uint64_t>;
    // The cast to Wide also avoids promotion to int, in which 65535 * 65535 of two uint16_t would
    // overflow. The low bits of the product are right for signed types as well: int8_t 100 * 3 is
    // 300 and comes back as 44, and -3 * 2 comes back as -6.
    return static_cast<D>(static_cast<Wide>(value) * static_cast<Wide>(factor));
  }
}

template <typename D, typename S>
void Store(S value, const DataDescriptorEntry& entry, void* destination) {
  D converted = ConvertTo<D>(value);
  if (entry.flags & kDescriptorScaled) {
    D factor;
    std::memcpy(&factor, entry.factor.bytes, sizeof factor);
    converted = Scale(converted, factor);
  }
  // Copied bytewise, so the destination needs no alignment for D. Only the stored type's width is
  // written; further bytes of a wider item keep their content.
  std::memcpy(destination, &converted, sizeof converted);
}

// Turns the run-time stored type into the template argument of Store. The source type S is kept up
// to this point, since sign and range handling depend on it.
template <typename S>
void ConvertAny(S value, const DataDescriptorEntry& entry, void* destination) {
  if (!destination) return;
  switch (entry.storedType) {
    case CoeValueType::I8: return Store<int8_t>(value, entry, destination);
    case CoeValueType::I16: return Store<int16_t>(value, entry, destination);
    case CoeValueType::I32: return Store<int32_t>(value, entry, destination);
    case CoeValueType::I64: return Store<int64_t>(value, entry, destination);
    case CoeValueType::U8: return Store<uint8_t>(value, entry, destination);
    case CoeValueType::U16: return Store<uint16_t>(value, entry, destination);
    case CoeValueType::U32: return Store<uint32_t>(value, entry, destination);
    case CoeValueType::U64: return Store<uint64_t>(value, entry, destination);
    case CoeValueType::F32: return Store<float>(value, entry, destination);
    case CoeValueType::F64: return Store<double>(value, entry, destination);
    default: return;
  }
}

// Reads one value of the entry's read type (1 to 10) at the reader's
// position and stores it converted.
void ReadAndConvert(MemoryReader& answer, const DataDescriptorEntry& entry, void* destination) {
  // The return type of each Read call selects the ConvertValue overload, so reader call and case
  // label must agree on width and sign. The caller has already checked that the answer holds the
  // full width.
  switch (entry.readType) {
    case CoeValueType::I8: return ModuleDataProvider::ConvertValue(answer.ReadI8(), entry, destination);
    case CoeValueType::I16: return ModuleDataProvider::ConvertValue(answer.ReadI16(), entry, destination);
    case CoeValueType::I32: return ModuleDataProvider::ConvertValue(answer.ReadI32(), entry, destination);
    case CoeValueType::I64: return ModuleDataProvider::ConvertValue(answer.ReadI64(), entry, destination);
    case CoeValueType::U8: return ModuleDataProvider::ConvertValue(answer.ReadU8(), entry, destination);
    case CoeValueType::U16: return ModuleDataProvider::ConvertValue(answer.ReadU16(), entry, destination);
    case CoeValueType::U32: return ModuleDataProvider::ConvertValue(answer.ReadU32(), entry, destination);
    case CoeValueType::U64: return ModuleDataProvider::ConvertValue(answer.ReadU64(), entry, destination);
    case CoeValueType::F32: return ModuleDataProvider::ConvertValue(answer.ReadF32(), entry, destination);
    case CoeValueType::F64: return ModuleDataProvider::ConvertValue(answer.ReadF64(), entry, destination);
    default: return;
  }
}

// A converted value must fit the item it is stored in.
bool StoredTypeFits(const DataDescriptorEntry& entry, uint32_t itemSize) {
  const uint32_t width = WidthOf(entry.storedType);
  return width != 0 && width <= itemSize;
}

// The elements of an array kind behind the module's pointer, as the module
// data store places them: as many as the first object of the module's
// dictionary that has the kind has entries of it. Another object with more
// entries of that kind must not write beyond them.
uint32_t ArrayElementsOf(IMotorModule& module, uint16_t kind) {
  // Stops at the first object that has the kind, even if a later one has more entries. A result of
  // 0 makes OnDataAnswer skip the entries of that array kind.
  DataDescriptorTable* const* dictionary = module.GetCoeDictionary();
  if (!dictionary) return 0;
  for (uint32_t slot = 0; slot < kDictionarySlotCount; ++slot) {
    const DataDescriptorTable* object = dictionary[slot];
    if (!object || !object->entries) continue;
    uint32_t count = 0;
    for (const DataDescriptorEntry& entry : *object) count += entry.kind == kind;
    if (count > 0) return count;
  }
  return 0;
}

}  // namespace

// --- ModuleDataRecord -------------------------------------------------------------

bool ModuleDataRecord::RequestKind(ModuleDataProvider* provider, uint16_t kind) {
  // The range check must stand before supported[kind], which it guards. The flag is set by
  // OnObjectListAnswer, so before that answer, or when the terminal did not list the object, the
  // kind is refused here and no read is queued. The kind is also the slot number in the module's
  // dictionary.
  if (!callback || !module || kind >= kRequestKindCount || !supported[kind]) return false;
  DataDescriptorTable* const* dictionary = module->GetCoeDictionary();
  DataDescriptorTable* table = dictionary ? dictionary[kind] : nullptr;
  if (!table) return false;
  return callback->RequestKind(table, provider, module);
}

bool ModuleDataRecord::RequestPresence(ModuleDataProvider* provider) {
  if (!callback || !module) return false;
  return callback->RequestPresence(provider, module);
}

// --- ModuleDataCallback -------------------------------------------------------------

bool ModuleDataCallback::Prepare(AdsReadRequest& request, IMotorModule* module, uint32_t indexGroup,
                                 uint32_t indexOffset, AdsCompletion completion) {
  // Both pointers belong to the module and are copied into the target at once. The network id must
  // point to at least as many bytes as target.netId holds.
  const uint8_t* netId = module->GetDriveNetworkId();
  const uint16_t* port = module->GetDriveStationAddress();
  if (!netId || !port) return false;
  AmsAddr target{};
  std::memcpy(target.netId, netId, sizeof target.netId);
  target.port = *port;
  // Passing this as the context is what lets the static completions find the table and module
  // again, so the callback must outlive the read.
  request.Prepare(target, indexGroup, indexOffset, readLength_, completion, this);
  return true;
}

bool ModuleDataCallback::RequestKind(DataDescriptorTable* table, ModuleDataProvider* provider,
                                     IMotorModule* module) {
  if (!table || !provider || !module) return false;
  // Widened before the shift, as an index from 0x8000 on would otherwise be shifted as a signed
  // int. Index 0x8010 becomes 0x80100000.
  uint32_t indexOffset = uint32_t{table->objectIndex} << 16;
  // An object of several entries is read whole.
  if (table->entryCount > 1) indexOffset += QB_ADSIOFFS_COE_COMPLETE;
  AdsReadRequest request;
  if (!Prepare(request, module, QB_ADSIGRP_COE_SDO, indexOffset, &ModuleDataProvider::OnDataAnswer))
    return false;
  if (!provider->QueueRequest(request)) return false;
  // Remembered only once the provider has taken the request. If it refuses because a read is still
  // in flight, table_ and module_ must go on describing that read.
  table_ = table;
  module_ = module;
  return true;
}

bool ModuleDataCallback::RequestPresence(ModuleDataProvider* provider, IMotorModule* module) {
  if (!provider || !module) return false;
  AdsReadRequest request;
  if (!Prepare(request, module, QB_ADSIGRP_COE_OBJECTLIST, QB_ADSIOFFS_COE_OBJECTLIST,
               &ModuleDataProvider::OnObjectListAnswer))
    return false;
  if (!provider->QueueRequest(request)) return false;
  // An object list belongs to no single table, so the one of an earlier data read is cleared.
  table_ = nullptr;
  module_ = module;
  return true;
}

// --- ModuleDataProvider -------------------------------------------------------------

bool ModuleDataProvider::QueueRequest(const AdsReadRequest& request) {
  // Preparing a queued slot anew would change the request in flight.
  if (slot_.IsQueued()) return false;
  // Callers in this code pass a local request that ends with their function, so its values are
  // copied into the provider's own slot. A request prepared directly in the slot, reached through
  // GetRequestSlot, is queued as it stands.
  if (&request != &slot_)
    slot_.Prepare(request.target, request.indexGroup, request.indexOffset, request.RequestedLength(),
                  request.completion, request.context);
  queue_.Enqueue(slot_);
  return true;
}

QbResult ModuleDataProvider::Init(IObjectServer* server, uint32_t serverContext, IoProcessingInterface* unit) {
  // The walk is reset before any check, so it starts from the first module in phase 0 even when
  // Init then fails. Without a unit modules_ is null and Cycle returns at once. The two kind lists
  // are left untouched.
  server_ = server;
  serverContext_ = serverContext;
  unit_ = unit;
  modules_ = unit ? unit->GetModuleList() : nullptr;
  phase_ = kPhaseObjectLists;
  moduleIndex_ = 0;
  kindIndex_ = 0;
  pending_ = false;
  if (!server || !unit) return QB_E_POINTER;

  ProcessingLineInterface* line = unit->GetLine();
  if (!line) return QB_DEV_NOTBOUND;
  taskObjectId_ = line->GetTaskObjectId();
  void* pointer = nullptr;
  QbResult result = server->GetObjectInterface(taskObjectId_, IID_ITaskAds, &pointer);
  if (QbFailed(result)) return result;
  // A successful result with a null pointer is treated as a missing interface, since the pointer
  // is used right below.
  if (!pointer) return QB_E_NOINTERFACE;
  auto* ads = static_cast<ITaskAds*>(pointer);
  result = queue_.Attach(ads);
  ads->Release();  // the queue holds its own reference
  if (QbFailed(result)) {
    server->Trace(kTraceLevel, "ModuleDataProvider: Could not initialize ads service. %X",
                  static_cast<uint32_t>(result));
    return result;
  }
  queue_.SetOwner(this);
  return result;
}

bool ModuleDataProvider::SetList(RequestKindList& list, const uint16_t* kinds, uint32_t count) {
  if (count > kRequestKindCount || (count > 0 && !kinds)) return false;
  // All kinds are checked before the first is copied; a single loop could leave the list half
  // overwritten when a later kind is refused. A count of 0 is valid, also with null kinds, and
  // empties the list. Duplicates are accepted and read once per occurrence.
  for (uint32_t i = 0; i < count; ++i)
    if (kinds[i] >= kRequestKindCount) return false;
  for (uint32_t i = 0; i < count; ++i) list.kinds[i] = kinds[i];
  list.count = count;
  return true;
}

bool ModuleDataProvider::SetFirstList(const uint16_t* kinds, uint32_t count) {
  return SetList(firstList_, kinds, count);
}

bool ModuleDataProvider::SetSecondList(const uint16_t* kinds, uint32_t count) {
  return SetList(secondList_, kinds, count);
}

uint32_t ModuleDataProvider::ModuleCount() const {
  return modules_ ? static_cast<uint32_t>(modules_->Size()) : 0;
}

IMotorModule* ModuleDataProvider::CurrentModule() const {
  // Null both for an index behind the list and for an empty place in it, so the steps check the
  // module before using it.
  return moduleIndex_ < ModuleCount() ? (*modules_)[moduleIndex_] : nullptr;
}

// Moves to the next module and, behind the last one, back to the first with the phase raised by
// one. With three modules in phase 0, index 2 is followed by index 0 in phase 1. Phase 2 is not
// raised further, which makes the second list repeat.
void ModuleDataProvider::NextModule() {
  ++moduleIndex_;
  kindIndex_ = 0;
  if (moduleIndex_ < ModuleCount()) return;
  moduleIndex_ = 0;
  if (phase_ < kPhaseSecondList) ++phase_;
}

void ModuleDataProvider::Cycle() {
  // Guards the phases too: without modules NextModule would wrap on every call and run through
  // them at once.
  if (ModuleCount() == 0) return;
  IMotorModule* module = CurrentModule();
  switch (phase_) {
    case kPhaseObjectLists:
      StepObjectLists(module);
      break;
    case kPhaseFirstList:
      if (StepKinds(module, firstList_)) {
        // Comes when the list has been worked through, whatever the reads returned: failed and
        // unsupported kinds count as done. With an empty first list it comes on the module's first
        // turn.
        if (module) module->SetModuleDataReceived(true);
        NextModule();
      }
      break;
    default:
      if (StepKinds(module, secondList_)) NextModule();
      break;
  }
  // Runs after the step, so a request queued above is already in the queue for this call. A slot
  // that becomes done in here is noticed by the step of the next call.
  queue_.Cycle();
}

void ModuleDataProvider::StepObjectLists(IMotorModule* module) {
  if (!pending_) {
    ModuleDataRecord* record = module ? module->GetModuleInfo() : nullptr;
    pending_ = record && record->RequestPresence(this);
    // Nothing to wait for: on to the next module, as the kind lists skip a
    // kind that cannot be read.
    if (!pending_) NextModule();
  } else if (slot_.IsDone()) {
    pending_ = false;
    NextModule();
  }
}

bool ModuleDataProvider::StepKinds(IMotorModule* module, const RequestKindList& list) {
  // Starts at most one read per call. With two supported kinds, one call queues the first and sets
  // kindIndex_ to 1; the call that finds it done returns false, as 1 < 2; the next call queues the
  // second, and the call that finds that one done returns true.
  if (!pending_ && kindIndex_ < list.count) {
    ModuleDataRecord* record = module ? module->GetModuleInfo() : nullptr;
    // The index moves on even if the request is refused, so a kind is tried once per pass and
    // cannot hold up the module.
    const uint16_t kind = list.kinds[kindIndex_++];
    // A kind the module does not support takes this cycle and no read.
    pending_ = record && record->RequestKind(this, kind);
    return false;
  }
  if (pending_) {
    if (!slot_.IsDone()) return false;
    pending_ = false;
    return kindIndex_ >= list.count;
  }
  // Reached with no read pending and the list used up: when the list is empty or its last kind was
  // not requested.
  return true;
}

void ModuleDataProvider::OnObjectListAnswer(AdsRequestQueue&, AdsRequest& request, QbResult result) {
  if (QbFailed(result) || !request.data) return;
  const auto* callback = static_cast<const ModuleDataCallback*>(request.context);
  IMotorModule* module = callback ? callback->Module() : nullptr;
  ModuleDataRecord* record = module ? module->GetModuleInfo() : nullptr;
  DataDescriptorTable* const* dictionary = module ? module->GetCoeDictionary() : nullptr;
  if (!record || !dictionary) return;

  // u16 elements; the first is the terminal's count, the rest object indexes.
  MemoryReader answer(request.data, request.length);
  // The answer's length decides how many indexes are read, not the count in the first element. Six
  // bytes are three elements, thus two indexes; an odd last byte is dropped. Fewer than two
  // elements contain no index.
  const uint32_t elements = answer.Size() / 2;
  if (elements < 2) return;
  answer.Skip(2);
  for (uint32_t i = 1; i < elements; ++i) {
    const uint16_t objectIndex = answer.ReadU16();
    for (uint32_t kind = 0; kind < kDictionarySlotCount && kind < kRequestKindCount; ++kind) {
      const DataDescriptorTable* table = dictionary[kind];
      if (table && table->objectIndex == objectIndex) {
        record->supported[kind] = 1;
        // If two slots share an object index, only the lower one is marked.
        break;
      }
    }
  }
}

void ModuleDataProvider::OnDataAnswer(AdsRequestQueue&, AdsRequest& request, QbResult result) {
  if (QbFailed(result) || !request.data) return;
  // Table and module are those of this answer because the provider has a single slot and
  // QueueRequest refuses another read while it is queued.
  const auto* callback = static_cast<const ModuleDataCallback*>(request.context);
  const DataDescriptorTable* table = callback ? callback->Table() : nullptr;
  IMotorModule* module = callback ? callback->Module() : nullptr;
  ModuleDataRecord* record = module ? module->GetModuleInfo() : nullptr;
  if (!table || !record || table->entryCount == 0 || !table->entries) return;

  MemoryReader answer(request.data, request.length);
  const DataDescriptorEntry& first = table->entries[0];
  if (table->entryCount == 1 && first.subIndex == 0) {
    if (first.kind >= kDataKindCount) return;
    void* destination = record->data[first.kind];
    // A single value answered with more bytes than its item is not it.
    if (!destination || answer.Size() > GetDataTypeSize(first.kind)) return;
    DecodeEntry(answer, first, destination);
    return;
  }

  // The whole object: a u16 with the highest subindex the terminal reports,
  // then the values at the entries' offsets.
  if (answer.Size() < 2) return;
  const uint16_t highestSubIndex = answer.ReadU16();
  // Earlier entries of each item in this answer: the n-th entry of an
  // array item goes to its element n, while the module has that element.
  constexpr uint32_t kNotCounted = ~uint32_t{0};
  uint32_t seen[kDataKindCount] = {};
  uint32_t elements[kDataKindCount];
  for (uint32_t& count : elements) count = kNotCounted;
  for (const DataDescriptorEntry& entry : *table) {
    // Ends the loop instead of skipping, which relies on entries sorted by rising subindex. If the
    // terminal reports 4, the entries up to subindex 4 are stored and the rest of the record keeps
    // its values.
    if (entry.subIndex > highestSubIndex) break;
    if (entry.kind >= kDataKindCount) continue;
    // Counted before anything can fail, so an entry that cannot be decoded still uses up its
    // element and the following ones keep their places.
    const uint32_t earlier = seen[entry.kind]++;
    auto* destination = static_cast<uint8_t*>(record->data[entry.kind]);
    if (!destination) continue;
    if (IsArrayDataKind(entry.kind)) {
      // Looked up at the first entry of the kind and kept for the rest of this answer. The marker
      // differs from 0, which is a valid result meaning no elements.
      if (elements[entry.kind] == kNotCounted) elements[entry.kind] = ArrayElementsOf(*module, entry.kind);
      if (earlier >= elements[entry.kind]) continue;
      // The third entry of a kind with 4-byte items has earlier = 2 and goes to byte 8. A kind
      // that is not an array stays at its one item, so a repeated entry overwrites the earlier
      // one.
      destination += uint64_t{earlier} * GetDataTypeSize(entry.kind);
    }
    DecodeEntry(answer, entry, destination);
  }
}

bool ModuleDataProvider::DecodeEntry(MemoryReader& answer, const DataDescriptorEntry& entry, void* destination) {
  const uint32_t itemSize = GetDataTypeSize(entry.kind);
  if (!destination || itemSize == 0) return false;
  const uint32_t offset = entry.byteOffset;
  // Must precede the subtraction, which would wrap for an offset beyond the end. The offset counts
  // from the start of the answer, so for a whole object it includes the leading u16.
  if (offset >= answer.Size()) return false;
  const uint32_t behind = answer.Size() - offset;
  answer.SetPosition(offset);

  if (entry.readType == CoeValueType::Text) {
    // With 5 bytes left for a 20-byte item, 5 are copied and the other 15 keep their old content.
    const uint32_t count = behind < itemSize ? behind : itemSize;
    answer.Read(destination, static_cast<int32_t>(count));
    return true;
  }
  if (entry.readType == CoeValueType::Bit) {
    // The entry's bit of the byte at the offset, as a u8 0 or 1.
    if (entry.bitNumber / 8 >= behind || !StoredTypeFits(entry, itemSize)) return false;
    ConvertValue(static_cast<uint8_t>(answer.TestBit(entry.bitNumber)), entry, destination);
    return true;
  }
  if (entry.readType == entry.storedType) {
    // Equal types are copied raw, without ConvertValue and thus without a factor. The length is
    // the item's and not the type's: a U16 entry of an 8-byte item copies 8 bytes and needs all of
    // them in the answer.
    if (WidthOf(entry.readType) == 0 || itemSize > behind) return false;
    answer.Read(destination, static_cast<int32_t>(itemSize));
    return true;
  }
  const uint32_t width = WidthOf(entry.readType);
  // Two separate limits: the read type must fit what is left of the answer, the stored type must
  // fit the item. U16 stored as F32 needs 2 bytes there and 4 here.
  if (width == 0 || width > behind || !StoredTypeFits(entry, itemSize)) return false;
  ReadAndConvert(answer, entry, destination);
  return true;
}

// One overload per source type, because the sign decides the widened value: int8_t -1 stored as
// U16 gives 65535, while the same byte as uint8_t gives 255.
void ModuleDataProvider::ConvertValue(int8_t value, const DataDescriptorEntry& entry, void* destination) {
  ConvertAny(value, entry, destination);
}
void ModuleDataProvider::ConvertValue(uint8_t value, const DataDescriptorEntry& entry, void* destination) {
  ConvertAny(value, entry, destination);
}
void ModuleDataProvider::ConvertValue(int16_t value, const DataDescriptorEntry& entry, void* destination) {
  ConvertAny(value, entry, destination);
}
void ModuleDataProvider::ConvertValue(uint16_t value, const DataDescriptorEntry& entry, void* destination) {
  ConvertAny(value, entry, destination);
}
void ModuleDataProvider::ConvertValue(int32_t value, const DataDescriptorEntry& entry, void* destination) {
  ConvertAny(value, entry, destination);
}
void ModuleDataProvider::ConvertValue(uint32_t value, const DataDescriptorEntry& entry, void* destination) {
  ConvertAny(value, entry, destination);
}
void ModuleDataProvider::ConvertValue(int64_t value, const DataDescriptorEntry& entry, void* destination) {
  ConvertAny(value, entry, destination);
}
void ModuleDataProvider::ConvertValue(uint64_t value, const DataDescriptorEntry& entry, void* destination) {
  ConvertAny(value, entry, destination);
}
// Floating sources saturate where integers wrap: 300.0 stored as U8 gives 255, an int32_t 300
// gives 44. A factor is applied after that and can still wrap the result.
void ModuleDataProvider::ConvertValue(float value, const DataDescriptorEntry& entry, void* destination) {
  ConvertAny(value, entry, destination);
}
void ModuleDataProvider::ConvertValue(double value, const DataDescriptorEntry& entry, void* destination) {
  ConvertAny(value, entry, destination);
}

}  // namespace QbIoKyr
