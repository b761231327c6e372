// Parameter requests against a module of any class in any state: no request
// may touch memory outside the buffer the caller names (which is exactly as
// large as the size it tells, up to 2048 bytes), outside what a pointer
// handed out covers, or crash.
//
// Input: a class byte (modulo the 25 classes), a state byte (bit 0 the
// module has its row, bit 1 it is in OP, bit 2 a drive record is attached,
// bit 3 the table keeps identification records, bit 4 a corrected-value
// buffer is taken, bits 5-6 movers in its list), then requests of
// {u8 operation, u8 id choice, u32 id, u32 size, u8 selector, u8 data
// length, data}: operation modulo 4 is GetObjPara, SetObjPara, the pointer
// access or its check; the id is taken from a table of the module ids when
// the choice byte is below 200, else as given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/ModuleDataStore.h"
#include "core/ModuleTable.h"
#include "core/ObjectRegistry.h"
#include "core/TrackModelInterfaces.h"
#include "framework/object/ObjectMemory.h"
#include "modules/CoeDictionary.h"
#include "modules/ModuleClasses.h"
#include "modules/ModuleParameters.h"
#include "modules/ModuleTypeTable.h"
#include "server/Runtime.h"
#include "signals/EncoderEvaluation.h"
#include "signals/HallModuleEvaluation.h"
#include "signals/HallNuvEvaluation.h"
#include "signals/HallSensorEvaluation.h"
#include "signals/ModuleDrive.h"
#include "signals/ModuleMoverListMember.h"
#include "signals/MoverList.h"
#include "signals/OnaSensorEvaluation.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::Core;
using namespace QbIoKyr::Core::QbCom;

// The entries are matched to the members of ModuleMemberCreators by position alone, so a
// reordering compiles wherever the types agree and installs the wrong creator. The last five
// entries are left null. The table is installed by address, and its static lifetime keeps that
// address valid for every input.
constexpr ModuleMemberCreators kCreators{
    &ModuleMoverListMember::Create, &EncoderEvaluation::Create,      &CreateHallSensorEvaluation,
    &OnaSensorEvaluation::Create,   &HallModuleEvaluation::MakeShared, &HallNuvEvaluation::MakeShared,
    &ModuleDrive::LinkOf,           &OnaModuleDrive::LinkOf,           &EvaluateCorrectionCurve,
    nullptr,                        nullptr,                           nullptr,
    nullptr,                        nullptr};

constexpr ModuleParameterLinks kLinks{nullptr, nullptr};

// The choice byte is reduced modulo the 56 entries: choice 60 gives index 4, which is id 10.
// Adding or moving entries changes what a saved input means. Only the two entries with bit 31 set
// take further bits from the input.
constexpr uint32_t kIds[] = {6,         7,         8,         9,         10,        98,        99,
                             100,       101,       130,       131,       132,       133,       134,
                             147,       158,       160,       162,       0x3002060, 0x3002090, 0x308000A,
                             0x3080201, 0x3080221, 0x3080227, 0x308028B, 0x3080287, 0x3080308, 0x3080331,
                             0x3080332, 0x3080338, 0x3080339, 0x308033A, 0x308033B, 0x308033C, 0x3080346,
                             0x3080361, 0x3080519, 0x308039C, 0x308039D, 0x308039E, 0x308039F, 0x3080490,
                             0x3080510, 0x30802BE, 0x30802CC, 0x30802A0, 0x30802B8, 0x30802AF, 0x94000000,
                             0xD4000000, 4,         5,         1,         2,         0x3080330, 0x8123};

// A mover that answers with constants and with null for its position state and target, so module
// code that walks the list meets movers without either. All instances report the same object id.
class Mover final : public MoverInterface {
 public:
  uint32_t GetTaskObjectId() override { return 0; }
  uint32_t GetDetectedId() override { return 0; }
  void BindRow(MoverHandle*) override {}
  uint32_t GetObjectId() override { return 0x05000001; }
  double GetActPosition() override { return 0.0; }
  MoverPositionState* GetPositionState() override { return nullptr; }
  uint32_t GetParentId() override { return 0; }
  const char* GetName() override { return ""; }
  OnaTarget* GetOnaTarget() override { return nullptr; }
};

// Takes one reference on the new object, which the entry point gives back with its final Release.
// A failed creation is passed on as null.
template <typename C>
IComponentObject* Make() {
  C* object = NewComponentObject<C>();
  if (object) object->AddRef();
  return object;
}

// The index wraps at the table's length, so every class byte is valid: 30 becomes 5, which is
// MT0007. The order of the makers is part of the input format, since moving one changes the class
// that a saved input creates.
IComponentObject* MakeOfIndex(uint32_t index) {
  using Maker = IComponentObject* (*)();
  static constexpr Maker kMakers[] = {
      &Make<StandardModule<MT0002_TypeInfo>>, &Make<StandardModule<MT0003_TypeInfo>>,
      &Make<StandardModule<MT0004_TypeInfo>>, &Make<StandardModule<MT0005_TypeInfo>>,
      &Make<StandardModule<MT0006_TypeInfo>>, &Make<StandardModule<MT0007_TypeInfo>>,
      &Make<StandardModule<MT0008_TypeInfo>>, &Make<StandardModule<MT0009_TypeInfo>>,
      &Make<StandardModule<MT0010_TypeInfo>>, &Make<StandardModule<MT0011_TypeInfo>>,
      &Make<StandardModule<MT0012_TypeInfo>>, &Make<StandardModule<MT0013_TypeInfo>>,
      &Make<StandardModule<MT0014_TypeInfo>>, &Make<StandardModule<MT0015_TypeInfo>>,
      &Make<StandardModule<MT0016_TypeInfo>>, &Make<StandardModule<MT0017_TypeInfo>>,
      &Make<StandardModule<MT0018_TypeInfo>>, &Make<HallModule<MT0257_TypeInfo>>,
      &Make<HallModule<MT0258_TypeInfo>>,     &Make<HallModule<MT0259_TypeInfo>>,
      &Make<HallModule<MT0260_TypeInfo>>,     &Make<HallModuleNuv<MT0513_TypeInfo>>,
      &Make<HallModuleNuv<MT0514_TypeInfo>>,  &Make<OnaModule<OnaModule_TypeInfo>>,
      &Make<OnaTestModuleLegacy<OnaTestModuleLegacy_TypeInfo>>};
  return kMakers[index % (sizeof kMakers / sizeof kMakers[0])]();
}

// The handle's reference is released before the return, and the caller never releases the motor
// pointer. It is therefore used only while the caller still holds its reference on the object.
IMotorModule* MotorOf(IComponentObject* object) {
  void* handle = nullptr;
  if (QbFailed(object->QueryInterface(IID_IModuleHandle, &handle))) return nullptr;
  IMotorModule* motor = nullptr;
  static_cast<IModuleHandle*>(handle)->GetMotorModule(&motor);
  static_cast<IModuleHandle*>(handle)->Release();
  return motor;
}

// A cursor that yields zeros once the data has run out, so a request cut short still runs, with
// its remaining fields zero.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  // Assembles the value with the low byte first on any host: 0A 00 08 03 reads as 0x0308000A.
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(U8()) << (8 * i);
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

constexpr uint32_t kMaxBuffer = 2048;

// Reads every byte a handed-out pointer covers, so that the sanitizer sees
// any pointer reaching outside its storage.
void Touch(const void* pointer, uint32_t size) {
  if (!pointer) return;
  // Volatile keeps the compiler from dropping the loop, whose reads are its whole purpose.
  volatile uint8_t sink = 0;
  const auto* bytes = static_cast<const uint8_t*>(pointer);
  for (uint32_t k = 0; k < size && k < kMaxBuffer; ++k) sink = sink ^ bytes[k];
  (void)sink;
}

void RunRequest(IComponentObject* object, Input& in) {
  const uint8_t operation = in.U8();
  const uint8_t choice = in.U8();
  uint32_t id = in.U32();
  if (choice < 200) {
    // Keeps bit 30 and the low 24 bits. With the entry 0x94000000 and an input of 0x40000010 the
    // id becomes 0xD4000010.
    const uint32_t offsetBits = id & 0x40FFFFFF;
    id = kIds[choice % (sizeof kIds / sizeof kIds[0])];
    // A data-area id takes its offset (and bit flag) from the input.
    if (id & 0x80000000u) id |= offsetBits;
  }
  uint32_t size = in.U32();
  // Selector bytes divisible by three give 1, including the zero read from exhausted input; the
  // others give 0.
  const uint32_t selector = in.U8() % 3 == 0 ? 1 : 0;
  const uint8_t length = in.U8();
  const uint32_t room = size < kMaxBuffer ? size : kMaxBuffer;
  std::vector<uint8_t> buffer(room);
  // Stops at the room in the buffer without consuming the rest: with length 10 and size 4, four
  // bytes are taken and the next six start the following request.
  for (uint32_t k = 0; k < length && k < room; ++k) buffer[k] = in.U8();
  void* data = room ? buffer.data() : nullptr;
  void* out = nullptr;
  void* interface = nullptr;
  // Each class must offer the parameter interface, so a failed query counts as a finding.
  if (QbFailed(object->QueryInterface(IID_IParameterPointer, &interface))) __builtin_trap();
  auto* parameters = static_cast<IParameterPointer*>(interface);
  switch (operation % 4) {
    case 0:
      object->GetObjPara(id, size, data, selector);
      break;
    case 1:
      object->SetObjPara(id, size, data, selector);
      break;
    case 2:
      // Operation 2 passes a place for the pointer and operation 6 passes null, in which case out
      // stays null and Touch returns at once. The size goes in by address, so Touch uses the value
      // the call left there.
      if (QbSucceeded(parameters->GetParaPtr(id, &size, (operation & 4) ? nullptr : &out))) Touch(out, size);
      break;
    default:
      parameters->CheckParaPtr(id, size);
      break;
  }
  parameters->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once per process, before the first module is created, because the type table and the
  // installed links are shared by all inputs.
  static bool once = [] {
    ModuleTypeTable::Build();
    InstallModuleMemberCreators(&kCreators);
    InstallModuleParameterLinks(&kLinks);
    CoeDictionaryStore::Create();
    return true;
  }();
  (void)once;
  Input in(data, size);
  const uint8_t classIndex = in.U8();
  const uint8_t state = in.U8();
  IComponentObject* object = MakeOfIndex(classIndex);
  if (!object) return 0;
  IMotorModule* motor = MotorOf(object);
  if (!motor) __builtin_trap();

  qbstandin::Runtime runtime;
  KyrConfigBlock config;
  config.TableStatusRecordsEnabled = (state & 8) ? 1 : 0;
  ObjectRegistry registry;
  registry.config = &config;
  ModuleTable table;
  ModuleDataStore store;
  ModuleDrive drive(nullptr, nullptr, nullptr, 0, 1.0f);
  OnaModuleDrive onaDrive(nullptr, 0);
  // One element more than the count, so that data() points at real storage even for a class
  // without corrected values.
  std::vector<double> corrected(motor->GetCorrectedValueCount() + 1);
  Mover movers[3];

  if (state & 1) {
    registry.AddModule(motor);
    table.Initialize(&registry);
    store.Size(registry.modules, 8);
    store.Assign(registry.modules);
    if (ModuleDataRecord* record = motor->GetModuleInfo()) record->store = &store;
  }
  // The record is passed as an untyped pointer, so the type code must pick the matching drive
  // class here.
  if (state & 4) motor->AttachRecord(1, motor->GetTypeCode() >= 1025 ? static_cast<void*>(&onaDrive) : &drive);
  if (state & 16) {
    const uint32_t count = motor->GetCorrectedValueCount();
    // The second pointer names the last element, not one past it: a count of 6 gives data() + 5,
    // and a count of 0 gives the first element twice.
    motor->SetCorrectedValueBuffer(corrected.data(), corrected.data() + (count ? count - 1 : 0));
  }
  const uint32_t moverCount = (state >> 5) & 3;
  for (uint32_t i = 0; i < moverCount && i < 3; ++i) motor->GetMoverList()->PushBack(&movers[i]);
  const bool op = (state & 2) != 0;
  // OP is reached through SAFEOP, and only after the record, buffer and movers above are in place.
  if (op) {
    object->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
    object->SetObjState(QB_STATE_OP, &runtime.server, nullptr);
  }

  for (int requests = 0; requests < 16 && !in.Empty(); ++requests) RunRequest(object, in);

  // Takes out as many movers as were pushed, before the state goes down and before the array on
  // the stack ends.
  for (uint32_t i = 0; i < moverCount && i < 3; ++i) motor->GetMoverList()->PopBack();
  object->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
  object->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
  // The object goes while the runtime, registry, store and drives declared above still exist.
  object->Release();
  return 0;
}
