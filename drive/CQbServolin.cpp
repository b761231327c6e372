/*
 * Joins separate control modules into one drive and carries it through its states. Modules
 * register themselves into places_, and once the six mandatory ones are linked the drive files
 * itself with the manager, which gives it a group index. On the climb to OP it connects in turn to
 * manager, parent, mover, images, task and telegrams, and the transitions down give these up
 * again. Interface pointers obtained by queries are held with their reference, so whoever clears
 * one also releases it. A bode plot is handed to the running cycle through atomic members.
 */
#include "drive/CQbServolin.h"

#include <cstring>

#include "core/ProcessingUnitInterfaces.h"
#include "drive/CQbServolinManager.h"
#include "drive/ServolinEvents.h"
#include "drive/ServolinVersion.h"
#include "framework/object/ObjectMemory.h"

using namespace QbIoKyr;

namespace {

constexpr uint32_t kPidInputImageLink = 1;
constexpr uint32_t kPidOutputImageLink = 2;
constexpr uint32_t kPidTraceLevel = 0x03002103u;
constexpr uint32_t kPidRuntimeValue = 0x03002090u;
constexpr uint32_t kPidTaskObjectId = 0x03002060u;
constexpr uint32_t kPidTelegramLinks = 0x03000029u;
constexpr uint32_t kPidTelegramSwitch = 0x03008035u;
constexpr uint32_t kPidMotorData = 0x05100104u;
constexpr uint32_t kPidOwnObjectId = 0x05100400u;
constexpr uint32_t kPidLastObjectId = 0x05100409u;
constexpr uint32_t kPidEncoderFeedbackMode = 0x0510011Bu;

// Mover and unit parameters.
constexpr uint32_t kPidMoverDriveId = 0x03080289u;
constexpr uint32_t kPidMoverMonitorAddress = 0x03080326u;
constexpr uint32_t kPidMoverAxisNumber = 0x03080288u;
constexpr uint32_t kPidMoverAxisId = 0x0308028Au;
constexpr uint32_t kPidUnitMagnetPlateType = 0x00000091u;
constexpr uint32_t kPidUnitOperatingMode = 0x0308022Cu;

// 250 µs, taken when the task reports a cycle time of 0. GetContext divides by the cycle time, so
// a zero must not get through.
constexpr uint32_t kDefaultCycleTimeNs = 250000;
constexpr QbResult kPlaceTaken = QbCode(0x9811070F);
constexpr uint32_t kInputImageSize = 104;
constexpr uint32_t kOutputImageSize = 96;

// Events of the drive.
constexpr uint32_t kEventWrongTask = 9004;
constexpr uint32_t kEventNoTask = 9005;
constexpr uint32_t kEventTelegramNotToOp = 9012;
constexpr uint32_t kEventTelegramBelowSafeop = 9013;
constexpr uint32_t kEventTelegramStateUnread = 9014;
constexpr uint32_t kEventTelegramNotMapped = 9015;
constexpr uint32_t kEventInputNotMapped = 5024;
constexpr uint32_t kEventOutputNotMapped = 5025;

// Nulling the pointer makes a second call harmless. The code relies on this, because the
// destructor repeats releases that the transitions down may already have done.
template <typename T>
void ReleaseAndClear(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Reads a u32 parameter of an object (selector 0).
QbResult ReadU32(IComponentObject* object, uint32_t pid, uint32_t* value) {
  // size and data go in by reference, and an object may redirect data to its own storage, as
  // GetObjPara below does for the version text. Use this for ids whose value is copied into the
  // caller's buffer.
  uint32_t size = sizeof *value;
  void* data = value;
  return object->GetObjPara(pid, size, data, 0);
}

}  // namespace

CQbServolin::CQbServolin() : DataAreaObjectBase(CLSID_CQbServolin) {}

CQbServolin::~CQbServolin() {
  // The Part's order: track lookup, unit lookup and object, parent attach,
  // second server, places, lists, reporter, telegram, images, caller.
  ReleaseProcessingUnit();
  ReleaseAndClear(parentAttach_);
  ReleaseAndClear(secondServer_);
  ReleasePlaces();
  QbMemFree(telegramLinks_);
  telegramLinks_ = nullptr;
  reporter_ = nullptr;
  ReleaseTelegram();
  ReleaseImage(input_);
  ReleaseImage(output_);
  ReleaseAndClear(caller_);
  ReleaseAndClear(bodeClient_);
  if (manager_) manager_->Release();
}

void CQbServolin::Destroy(uint32_t flags) { DestroyComponentObject(this, flags); }

// Takes over the reference that the caller passes in: none is added here, yet the next call and
// the destructor each release the pointer they find.
void CQbServolin::AdoptManager(CQbServolinManager* manager) {
  if (manager_) manager_->Release();
  manager_ = manager;
}

// --- interfaces ------------------------------------------------------------------

QbResult CQbServolin::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  // IComponentObject is a base of this class, while the other interfaces are member objects that
  // reach the drive through owner_. Each id therefore needs its own address; a cast of this would
  // not do.
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IDriveLink) return AnswerInterface(&driveLink_, out);
  if (iid == IID_IServolinDrive) return AnswerInterface(&drive_, out);
  if (iid == IID_IAdiImage) return AnswerInterface(&adiImage_, out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
  if (iid == IID_ICyclic) return AnswerInterface(&cyclic_, out);
  if (iid == IID_IServolinModuleRegistry) return AnswerInterface(&registry_, out);
  if (iid == IID_IServolinDriveTuning) return AnswerInterface(&tuning_, out);
  // An NC object asking the drive for its drive exchange talks to the
  // interpolator.
  if (iid == IID_IDriveExchange && places_[kInterpolator].exchange)
    return places_[kInterpolator].exchange->QueryInterface(iid, out);
  return QB_DEV_NOIFACE;
}

QbResult CQbServolin::DriveLink::GetObject(IComponentObject** out) {
  if (!out) return QB_E_POINTER;
  *out = static_cast<IComponentObject*>(&owner_);  // no reference added
  return QB_OK;
}

QbResult CQbServolin::Drive::GetFilterBankSlot(uint32_t* out) {
  if (!out) return QB_E_POINTER;
  *out = owner_.filterSlot_;
  return QB_OK;
}

QbResult CQbServolin::Drive::SetFilterBankSlot(uint32_t slot) {
  owner_.filterSlot_ = slot;
  return QB_OK;
}

QbResult CQbServolin::Drive::GetFilterCount(uint8_t* out) {
  if (!out) return QB_E_POINTER;
  *out = owner_.filterCount_;
  return QB_OK;
}

// Maps index 0 to the first filter place and 1 to the second. The count alone is not enough:
// ReleasePlaces empties the places without lowering filterCount_, so an empty place is tested too.
// On success the caller has to release the stage.
QbResult CQbServolin::GetFilterStage(uint32_t index, IServolinFilterStage** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (index >= filterCount_ || index > 1) return QB_DEV_INVALIDVALUE;
  IDriveExchange* filter = places_[index == 0 ? kFilter1 : kFilter2].exchange;
  if (!filter) return QB_DEV_INVALIDVALUE;
  return filter->QueryInterface(IID_IServolinFilterStage, reinterpret_cast<void**>(out));
}

// Asks the task for its cycle time on each call instead of using a stored one. *out is written
// after the last check that can fail, so an error leaves it as it was. GroupIndex is not set here;
// FileWithManager adds it.
QbResult CQbServolin::GetContext(ServolinContext* out) {
  if (!out) return QB_E_POINTER;
  if (taskId_ == 0) {
    ReportMessage(reporter_.Get(), kEventNoTask, MessageKind::Error, GetNamePointer());
    return QB_DEV_INVALIDSTATE;
  }
  IObjectServer* server = ObjectServer();
  if (!server) return QB_E_POINTER;
  void* found = nullptr;
  // The object found under taskId_ has to offer the cycle information; this reference is dropped
  // again as soon as the time is read.
  QbResult r = server->GetObjectInterface(taskId_, IID_ITaskCycleInfo, &found);
  if (QbFailed(r)) return r;
  ITaskCycleInfo* info = static_cast<ITaskCycleInfo*>(found);
  uint32_t ns = 0;
  r = info->GetCycleTime(&ns);
  info->Release();
  if (QbFailed(r)) return r;
  if (ns == 0) ns = kDefaultCycleTimeNs;
  out->CycleTimeNs = ns;
  // For 250000 ns this gives 0.00025 s and a frequency of 4000 Hz.
  out->CycleTime = ns / 1e9;
  out->CycleFrequency = 1e9 / ns;
  out->Motor = record_.Motor;
  return QB_OK;
}

// --- parameters ---------------------------------------------------------------------

QbResult CQbServolin::GetPlaceObjectIdPara(uint32_t pid, uint32_t& size, void* data) {
  // 0x5100400 the drive, then interpolator, encoder, position control,
  // velocity control, filter 1, feed-forward, filter 2, mover, tuning assistant.
  static constexpr int kPlaceOfId[] = {-1, kInterpolator, kEncoder, kPositionControl, kVelocityControl,
                                       kFilter1, kFeedForward, kFilter2, -2, kTuningAssistant};
  // The caller must have checked pid against kPidOwnObjectId..kPidLastObjectId, because the
  // difference indexes the table directly. 0x05100403 gives index 3, position control; 0x05100408
  // gives index 8, whose -2 stands for the mover. An empty place answers with the id stored there,
  // which ReleasePlaces sets to 0.
  const int place = kPlaceOfId[pid - kPidOwnObjectId];
  const uint32_t id = place == -1 ? ObjectId() : place == -2 ? MoverObjectId() : places_[place].objectId;
  return ReadParameterExactly(id, size, data);
}

QbResult CQbServolin::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) return DataAreaObjectBase::GetObjPara(pid, size, data, selector);
  switch (pid) {
    case kPidInputImageLink:
      return ReadParameterValue(input_.link, size, data);
    case kPidOutputImageLink:
      return ReadParameterValue(output_.link, size, data);
    case kPidTraceLevel:
      return ReadParameterValue(traceLevel_, size, data);
    case kPidRuntimeValue:
      return ReadParameterValue(runtimeValue_, size, data);
    case kPidTaskObjectId:
      return ReadParameterValue(taskId_, size, data);
    case kPidTelegramSwitch:
      return ReadParameterValue(telegramSwitch_, size, data);
    case kPidTelegramLinks:
      // No list has been written yet, so there is nothing to size the answer by.
      if (!telegramLinks_) return QB_DEV_INVALIDVALUE;
      return ReadParameterValue(telegramLinks_, telegramLinkCount_ * sizeof(TelegramLink), size, data);
    case kPidMotorData:
      return ReadParameterValue(record_.Motor, size, data);
    case kPidServolinVersionText:
      // Handed out by pointer, not copied: data is turned to versionText_, and size stays as the
      // caller set it.
      data = versionText_;
      return QB_OK;
    case kPidServolinVersion:
      return ReadParameterValue(version_, size, data);
    default:
      break;
  }
  // Tested after the switch, since these ids form a block and share one table. A new id inside the
  // block also needs an entry in kPlaceOfId.
  if (pid >= kPidOwnObjectId && pid <= kPidLastObjectId) return GetPlaceObjectIdPara(pid, size, data);
  return GetVersionPara(pid, size, data);  // the framework's version ids, which every class answers
}

QbResult CQbServolin::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) return DataAreaObjectBase::SetObjPara(pid, size, data, selector);
  if (size && !data) return QB_E_POINTER;
  switch (pid) {
    case kPidInputImageLink:
    case kPidOutputImageLink: {
      MappedImage& image = pid == kPidInputImageLink ? input_ : output_;
      if (size != sizeof(ImageLink)) return QB_DEV_SIZE;
      // Outside OP only: in OP the cycle uses the mapped pointer.
      if (State() == QB_STATE_OP) ReleaseImage(image);
      std::memcpy(&image.link, data, sizeof(ImageLink));
      return QB_OK;
    }
    case kPidTraceLevel:
      return WriteParameterValue(traceLevel_, size, data);
    case kPidRuntimeValue:
      return WriteParameterValue(runtimeValue_, size, data);
    case kPidTaskObjectId:
      return WriteParameterValue(taskId_, size, data);
    case kPidTelegramSwitch:
      return WriteParameterValue(telegramSwitch_, size, data);
    case kPidTelegramLinks: {
      // The list must consist of whole entries. The first write that is not empty allocates it and
      // fixes its length; later writes may change the contents but not the count. After a first
      // write of two links, a write of three returns QB_DEV_SIZE. The destructor frees the memory.
      if (size % sizeof(TelegramLink) != 0) return QB_DEV_SIZE;
      if (!telegramLinks_) {
        if (size == 0) return QB_OK;
        telegramLinks_ = static_cast<TelegramLink*>(QbMemAllocate(size, nullptr, 0));
        if (!telegramLinks_) return QB_DEV_NOMEMORY;
        telegramLinkCount_ = size / sizeof(TelegramLink);
      } else if (size != telegramLinkCount_ * sizeof(TelegramLink)) {
        return QB_DEV_SIZE;
      }
      std::memcpy(telegramLinks_, data, size);
      return QB_OK;
    }
    case kPidMotorData:
      return WriteParameterValue(record_.Motor, size, data);
    default:
      return UnknownParameterWrite(pid);
  }
}

// Gives direct access to storage, and therefore offers just the two version values and the data
// areas; the writable parameters have to go through SetObjPara and its size checks.
QbResult CQbServolin::GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) {
  if (pid == kPidServolinVersionText) return ParameterStoragePointer(versionText_, sizeof versionText_, size, out);
  if (pid == kPidServolinVersion) return ParameterStoragePointer(&version_, sizeof version_, size, out);
  if (IsDataAreaPid(pid)) return DataAreaObjectBase::GetObjParaPtr(pid, size, out);
  return QB_DEV_UNKNOWNPARA;
}

QbResult CQbServolin::GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                                         uint32_t flags) {
  // Areas 2 and 3 follow command_ and status_, which point either to the drive's own buffers or
  // into the NC object's image. MapTelegram and ReleaseTelegram switch them, so a pointer fetched
  // before such a switch no longer shows the live telegram.
  switch (area) {
    case 1:
      return DataAreaPointer(monitor_, kMonitorRecordSize, offset, size, out, flags);
    case 2:
      return DataAreaPointer(command_, kCommandTelegramSize, offset, size, out, flags);
    case 3:
      return DataAreaPointer(status_, kStatusTelegramSize, offset, size, out, flags);
    default:
      return QB_DEV_NODATAAREA;
  }
}

// --- tuning -------------------------------------------------------------------------

namespace {

// Ties a tuning id to the module place that owns the value and to the parameter id there. isDouble
// decides whether 8 bytes of double or 4 bytes of u32 are exchanged, so it must match the module's
// parameter.
struct TuningValue {
  uint8_t id;
  uint32_t place;
  uint32_t pid;
  bool isDouble;
};
// PrepareBodePlot uses the ids 4, 13, 100, 110 and 135 from this table. Removing one of them would
// make every preparation stop with kUnknownTuningId.
constexpr TuningValue kTuningValues[] = {
    {0, CQbServolin::kPositionControl, 0x05100121u, true},   // "PositionControl Kp"
    {4, CQbServolin::kPositionControl, 0x05100120u, false},  // "PositionControl Type"
    {10, CQbServolin::kVelocityControl, 0x05100129u, true},  // "VelocityControl Kp"
    {11, CQbServolin::kVelocityControl, 0x0510012Du, true},  // "VelocityControl Tn"
    {13, CQbServolin::kVelocityControl, 0x05100128u, false}, // "VelocityControl Type"
    {100, CQbServolin::kFeedForward, 0x05100133u, true},     // "KpAccFFT"
    {101, CQbServolin::kFeedForward, 0x05100134u, true},     // "KpVeloFFT"
    {110, CQbServolin::kFeedForward, 0x0510014Du, true},     // "friction compensation"
    {135, CQbServolin::kEncoder, 0x0510011Au, false},        // "VelocityFeedbackMode"
};
constexpr uint8_t kTuningNotImplemented = 20;
constexpr QbResult kUnknownTuningId = QbCode(0x98110704);
constexpr QbResult kPlaceEmpty = QbCode(0x98110718);

const TuningValue* FindTuningValue(uint8_t id) {
  for (const TuningValue& v : kTuningValues)
    if (v.id == id) return &v;
  return nullptr;
}

}  // namespace

// Finds the module through the place table and reads its parameter over IComponentObject. Values
// of type u32 are widened to double, which holds them exactly. *out is written on success only, so
// the caller's value survives an unknown id, an empty place or a failed read.
QbResult CQbServolin::GetTuningValue(uint8_t id, double* out) {
  if (!out) return QB_E_POINTER;
  if (id == kTuningNotImplemented) return QB_E_NOTIMPL;
  const TuningValue* v = FindTuningValue(id);
  if (!v) return kUnknownTuningId;
  IDriveExchange* exchange = places_[v->place].exchange;
  if (!exchange) return kPlaceEmpty;
  void* found = nullptr;
  QbResult r = exchange->QueryInterface(IID_IComponentObject, &found);
  // A success code with a null pointer counts as a failure too, because the module is called right
  // after this.
  if (QbFailed(r) || !found) return QbFailed(r) ? r : QB_E_POINTER;
  IComponentObject* module = static_cast<IComponentObject*>(found);
  if (v->isDouble) {
    double value = 0.0;
    uint32_t size = sizeof value;
    void* data = &value;
    r = module->GetObjPara(v->pid, size, data, 0);
    if (QbSucceeded(r)) *out = value;
  } else {
    uint32_t value = 0;
    uint32_t size = sizeof value;
    void* data = &value;
    r = module->GetObjPara(v->pid, size, data, 0);
    if (QbSucceeded(r)) *out = static_cast<double>(value);
  }
  module->Release();
  return r;
}

// The counterpart of GetTuningValue, with the same lookup and the same error codes. For a u32
// parameter 2.9 reaches the module as 2, and -1 as 0, without an error, so a caller that needs
// exact values has to check them first.
QbResult CQbServolin::SetTuningValue(uint8_t id, double value) {
  if (id == kTuningNotImplemented) return QB_E_NOTIMPL;
  const TuningValue* v = FindTuningValue(id);
  if (!v) return kUnknownTuningId;
  IDriveExchange* exchange = places_[v->place].exchange;
  if (!exchange) return kPlaceEmpty;
  void* found = nullptr;
  QbResult r = exchange->QueryInterface(IID_IComponentObject, &found);
  if (QbFailed(r) || !found) return QbFailed(r) ? r : QB_E_POINTER;
  IComponentObject* module = static_cast<IComponentObject*>(found);
  if (v->isDouble) {
    r = module->SetObjPara(v->pid, sizeof value, &value, 0);
  } else {
    // Truncated toward zero; a value outside the u32 range (or not a number)
    // is passed as 0 rather than converted undefined.
    const uint32_t word = (value >= 0.0 && value < 4294967296.0) ? static_cast<uint32_t>(value) : 0u;
    r = module->SetObjPara(v->pid, sizeof word, &word, 0);
  }
  module->Release();
  return r;
}

QbResult CQbServolin::Tuning::GetCycleTime(double* seconds) {
  if (!seconds) return QB_E_POINTER;
  *seconds = owner_.context_.CycleTime;
  return QB_OK;
}

QbResult CQbServolin::Tuning::GetOperationModeByte(uint8_t* out) {
  if (!out) return QB_E_POINTER;
  *out = static_cast<uint8_t>(owner_.operationMode_ & 0xFF);
  return QB_OK;
}

QbResult CQbServolin::Tuning::SetOperationModeByte(uint8_t value) {
  // Replaces the low byte and keeps the upper 24 bits: 0x00000108 with the value 10 becomes
  // 0x0000010A.
  owner_.operationMode_ = (owner_.operationMode_ & ~0xFFu) | value;
  return QB_OK;
}

QbResult CQbServolin::PrepareBodePlot(ITuningClient* client, int32_t kind) {
  if (!client) return QB_E_POINTER;
  // Single gain types and no feed-forward, friction or velocity feedback
  // mode while the plot runs; the client gets each old value to restore.
  struct Neutral {
    uint8_t id;
    double value;
  };
  // These entries run in order, and each of them needs its module linked. Without a feed-forward
  // module, for example, the loop ends at id 100 with kPlaceEmpty, after the two type values have
  // already been set.
  static constexpr Neutral kNeutral[] = {{4, 1.0}, {13, 1.0}, {100, 0.0}, {110, 0.0}, {135, 0.0}};
  QbResult r = QB_OK;
  for (const Neutral& n : kNeutral) {
    double old = 0.0;
    r = GetTuningValue(n.id, &old);
    if (QbFailed(r)) break;
    // The old value goes to the client before it is overwritten. If a later step fails, the client
    // thus already holds what it needs to restore the values changed so far; nothing is rolled
    // back here.
    client->TakeTuningValue(n.id, old);
    r = SetTuningValue(n.id, n.value);
    if (QbFailed(r)) break;
  }
  // The operation mode changes only when all neutral values were accepted. Kind 1 selects torque,
  // kind 2 velocity, and a kind not listed, such as 3, stays with position.
  if (QbSucceeded(r)) {
    uint8_t mode = 8;  // cyclic position
    switch (kind) {
      case 1:
      case 16:
      case 17:
        mode = 10;  // cyclic torque
        break;
      case 2:
      case 6:
      case 18:
      case 19:
      case 22:
      case 23:
      case 24:
        mode = 9;  // cyclic velocity
        break;
      default:
        break;
    }
    operationMode_ = (operationMode_ & ~0xFFu) | mode;
  }
  tracer_.Trace(0, "%s (0x%08x): Prepared for bode plot with hr (0x%08x)", GetNamePointer(), ObjectId(),
                static_cast<uint32_t>(r));
  return r;
}

QbResult CQbServolin::StartBodePlot(ITuningClient* client, IBodeData* data) {
  if (!client || !data) return QB_E_POINTER;
  // The new reference is taken before the old one is dropped, so that starting again with the same
  // client cannot destroy it in between. No reference is taken on data: it must stay alive until
  // EndBodePlot returns.
  client->AddRef();
  if (bodeClient_) bodeClient_->Release();
  bodeClient_ = client;
  // Published before the flag is raised: a cycle that sees bodeActive_ set must also find the data
  // pointer.
  bodeData_.store(data, std::memory_order_release);
  bodeActive_.store(1, std::memory_order_seq_cst);
  tracer_.Trace(0, "%s (0x%08x): Start of bode plot", GetNamePointer(), ObjectId());
  return QB_OK;
}

QbResult CQbServolin::EndBodePlot(ITuningClient* client) {
  if (!client) return QB_E_POINTER;
  // The flag is cleared before cycleBusy_ is read, and both accesses are sequentially consistent.
  // With a weaker order this thread could read "not busy" while a starting cycle still reads
  // "active". Do not call this from inside the cycle, as the loop below would then wait for its
  // own caller.
  bodeActive_.store(0, std::memory_order_seq_cst);
  // A cycle that saw the flag before it was cleared may still use the data
  // interface: wait for it to finish. A cycle that starts now sees the flag
  // cleared.
  while (cycleBusy_.load(std::memory_order_seq_cst) != 0) {
  }
  // Must stay behind the wait, since up to that point a cycle may still be using the pointer.
  bodeData_.store(nullptr, std::memory_order_release);
  if (bodeClient_) {
    bodeClient_->Release();
    bodeClient_ = nullptr;
  }
  tracer_.Trace(0, "%s (0x%08x): End of bode plot", GetNamePointer(), ObjectId());
  return QB_OK;
}

// The context to position control, the record to the other modules, and in
// operating mode 1 the recompute notice to position and velocity control.
void CQbServolin::HandOver() {
  // Passes the addresses of the members themselves. Empty places are skipped, so this also works
  // without the second filter or the tuning assistant. The interpolator is sent neither the
  // context nor the record.
  if (IDriveExchange* p = places_[kPositionControl].exchange) p->WriteData(0, kExchangeContext, &context_, nullptr, 0);
  for (uint32_t place : {kVelocityControl, kEncoder, kFilter1, kFilter2, kFeedForward, kTuningAssistant})
    if (IDriveExchange* m = places_[place].exchange) m->WriteData(0, kExchangeParameterRecord, &record_, nullptr, 0);
  // Comes last, so that both controllers already have their data when they are told to recompute.
  if (operatingMode_ == 1) {
    for (uint32_t place : {kPositionControl, kVelocityControl})
      if (IDriveExchange* m = places_[place].exchange) m->WriteData(0, kExchangeRecompute, nullptr, nullptr, 0);
  }
}

// --- module registry ---------------------------------------------------------------

QbResult CQbServolin::LinkModule(IBaseInterface* module, uint32_t place) {
  // Id and name serve the object id parameters and the trace line. A module without
  // IComponentObject is still linked, with id 0 and an empty name.
  uint32_t objectId = 0;
  char name[256] = {};
  void* found = nullptr;
  if (QbSucceeded(module->QueryInterface(IID_IComponentObject, &found)) && found) {
    IComponentObject* object = static_cast<IComponentObject*>(found);
    object->GetObjectId(&objectId);
    // One byte less than the array, which starts zeroed, so the name stays terminated.
    object->GetObjectName(name, sizeof name - 1);
    object->Release();
  }
  found = nullptr;
  QbResult r = module->QueryInterface(IID_IDriveExchange, &found);
  if (QbFailed(r) || !found) {
    tracer_.Trace(1, "Cannot get interface of object '%s (%X)'.", name, objectId);
    return QB_E_POINTER;
  }
  // The old occupant is released only after the new interface has been obtained; a failed query
  // leaves the place as it was. The reference from QueryInterface moves into the place.
  ReleaseAndClear(places_[place].exchange);
  places_[place].exchange = static_cast<IDriveExchange*>(found);
  places_[place].objectId = objectId;
  return QB_OK;
}

// The second filter and the tuning assistant are optional. SetObjStateSO checks the same six
// places through its own list, so a change here belongs there as well.
bool CQbServolin::MandatoryModulesLinked() const {
  for (uint32_t place : {kInterpolator, kEncoder, kPositionControl, kVelocityControl, kFilter1, kFeedForward})
    if (!places_[place].exchange) return false;
  return true;
}

// Registers the drive with the manager and then builds the context. The manager gets the object
// server before the drive is registered. registered_ is set at the end, so an error on the way
// does not mark the drive as filed.
QbResult CQbServolin::FileWithManager() {
  void* found = nullptr;
  QbResult r = manager_->QueryInterface(IID_IServolinManager, &found);
  if (QbFailed(r)) return r;
  IServolinManager* manager = static_cast<IServolinManager*>(found);
  manager_->ClearManaged();
  if (ObjectServer()) manager->SetObjectServer(ObjectServer());
  uint32_t group = 0xFFFFFFFFu;
  r = manager->RegisterDrive(&drive_, &group);
  manager->Release();
  if (QbFailed(r)) return r;
  r = GetContext(&context_);
  // GetContext does not fill the group index, so it is added here.
  context_.GroupIndex = group;
  if (QbFailed(r)) return r;
  registered_ = 1;
  // Freezes the number of filters: from now on RegisterModule measures returning filters against
  // this value.
  filedFilterCount_ = filterCount_;
  tracer_.Trace(3, "%s (0x%08X) is registered by manager. Context (Task = %u, Motor.Type = %u, Motor.Poles = %u, ...)",
                GetNamePointer(), ObjectId(), context_.CycleTimeNs, context_.Motor.MotorType,
                context_.Motor.PoleCount);
  return QB_OK;
}

// Links a module and files the drive as soon as the mandatory set is complete. Both filters
// register under kFilter1: the first takes that place, the second moves on to kFilter2, and a
// third gets kPlaceTaken.
QbResult CQbServolin::RegisterModule(IBaseInterface* module, uint32_t index) {
  if (!module) return QB_E_POINTER;
  if (index >= 7) return QB_DEV_INVALIDVALUE;
  uint32_t place = index;
  if (index == kFilter1) {
    if (places_[kFilter1].exchange && places_[kFilter2].exchange) return kPlaceTaken;
    place = places_[kFilter1].exchange ? kFilter2 : kFilter1;
    // Once filed, a filter may come back only into a stage the drive was
    // filed with.
    const uint8_t filterIndex = place == kFilter1 ? 0 : 1;
    // A drive filed with one filter has filedFilterCount_ = 1, so stage index 0 passes and index 1
    // is refused. The second filter must therefore register before the last mandatory module
    // completes the filing.
    if (registered_ && filterIndex >= filedFilterCount_) return QB_DEV_NOMEMORY;
  } else if (places_[place].exchange) {
    return kPlaceTaken;
  }
  QbResult r = LinkModule(module, place);
  if (QbFailed(r)) return r;
  // Counts filters only before filing; afterwards a returning filter must not change the count.
  if (index == kFilter1 && !registered_) filterCount_ = place == kFilter1 ? 1 : 2;
  // Also runs for a module that arrives later, so the drive is then filed again and its context is
  // read anew.
  if (MandatoryModulesLinked() && manager_) r = FileWithManager();
  return r;
}

QbResult CQbServolin::UpdateGroupFilters() {
  if (!manager_) return QB_E_POINTER;
  return manager_->UpdateGroupFilters(filterSlot_);
}

// Leaves registered_, filterCount_ and filedFilterCount_ alone. Modules that register again after
// a return to PREOP are thus still held to the filter count of the filing.
void CQbServolin::ReleasePlaces() {
  for (ModulePlace& place : places_) {
    ReleaseAndClear(place.exchange);
    place.objectId = 0;
  }
}

QbResult CQbServolin::ReadPlaceParameter(uint32_t place, uint32_t pid, uint32_t* value) {
  IDriveExchange* exchange = places_[place].exchange;
  if (!exchange) return QB_E_POINTER;
  void* found = nullptr;
  QbResult r = exchange->QueryInterface(IID_IComponentObject, &found);
  if (QbFailed(r) || !found) return QbFailed(r) ? r : QB_E_POINTER;
  IComponentObject* object = static_cast<IComponentObject*>(found);
  r = ReadU32(object, pid, value);
  object->Release();
  return r;
}

// --- manager, unit, images, caller, telegram ----------------------------------------

QbResult CQbServolin::SetManagerState(uint32_t target) {
  if (!manager_) return QB_E_POINTER;
  uint32_t state = 0;
  QbResult r = manager_->GetObjState(&state);
  if (QbFailed(r) || state == target) return r;
  return manager_->SetObjState(target, ObjectServer(), nullptr);
}

// Walks up from the mover to the first object that answers the unit's
// control-area lookup; the unit's object and id come from the lookup
// interface itself (the object answering it may stand in front of the unit).
void CQbServolin::FindProcessingUnit() {
  IObjectServer* server = ObjectServer();
  // A unit that has been found is kept until ReleaseProcessingUnit. On the first climb
  // SetObjStatePS finds it, and the call in SetObjStateSO returns here.
  if (unitLookup_ || !server) return;
  uint32_t id = MoverObjectId();
  // The depth limit ends the walk if the parents form a loop; id 0 means there is no further
  // parent.
  for (int depth = 0; id != 0 && depth < 64; ++depth) {
    void* found = nullptr;
    if (QbFailed(server->GetObjectInterface(id, IID_IComponentObject, &found)) || !found) return;
    IComponentObject* object = static_cast<IComponentObject*>(found);
    void* lookup = nullptr;
    if (QbSucceeded(object->QueryInterface(IID_ControlAreaLookup, &lookup)) && lookup) {
      object->Release();
      // The lookup keeps its own reference, so the object it was asked from can be released
      // beforehand.
      unitLookup_ = static_cast<ControlAreaLookup*>(lookup);
      void* unit = nullptr;
      if (QbSucceeded(unitLookup_->QueryInterface(IID_IComponentObject, &unit)) && unit) {
        unitObject_ = static_cast<IComponentObject*>(unit);
        unitObject_->GetObjectId(&unitId_);
      }
      // The track lookup is optional: trackLookup_ stays null when the unit does not offer it.
      void* track = nullptr;
      if (QbSucceeded(unitLookup_->QueryInterface(IID_TrackInfoLookup, &track)) && track)
        trackLookup_ = static_cast<TrackInfoLookup*>(track);
      return;
    }
    uint32_t parent = 0;
    const QbResult r = object->GetParentId(&parent);
    object->Release();
    if (QbFailed(r) || parent == id) return;
    id = parent;
  }
}

void CQbServolin::ReleaseProcessingUnit() {
  ReleaseAndClear(trackLookup_);
  ReleaseAndClear(unitLookup_);
  ReleaseAndClear(unitObject_);
  unitId_ = 0;
}

// Writes provider and image together, and only on full success, so a set provider means a mapped
// image. The provider's reference is kept because the pointer has to be handed back to it later.
QbResult CQbServolin::MapImage(MappedImage& image, uint32_t size) {
  IObjectServer* server = ObjectServer();
  if (!server) return QB_E_POINTER;
  void* found = nullptr;
  QbResult r = server->GetObjectInterface(image.link.ObjectId, IID_IAdiImage, &found);
  if (QbFailed(r)) return r;
  if (!found) return QB_E_POINTER;
  IAdiImage* provider = static_cast<IAdiImage*>(found);
  void* pointer = nullptr;
  r = provider->GetImagePtr(size, image.link.Offset, image.link.Area, &pointer);
  if (QbFailed(r) || !pointer) {
    provider->Release();
    return QbFailed(r) ? r : QB_E_POINTER;
  }
  image.provider = provider;
  image.image = pointer;
  return QB_OK;
}

void CQbServolin::ReleaseImage(MappedImage& image) {
  if (image.provider) {
    // The pointer goes back before the provider is released, as that release may be the last one.
    // The link is kept, so the image can be mapped again on the next climb.
    if (image.image) image.provider->ReleaseImagePtr(image.image);
    image.provider->Release();
  }
  image.provider = nullptr;
  image.image = nullptr;
}

QbResult CQbServolin::InitDataPointer() {
  tracer_.Trace(4, "QbServolin::CQbServolin::InitDataPointer() >>> ");
  QbResult r;
  // An image that is already mapped is refused: mapping over it would lose the provider's
  // reference. If the output fails, the input stays mapped until DeinitDataPointer.
  if (input_.provider) {
    r = QB_DEV_INVALIDSTATE;
  } else {
    r = MapImage(input_, kInputImageSize);
    if (QbSucceeded(r)) r = output_.provider ? QB_DEV_INVALIDSTATE : MapImage(output_, kOutputImageSize);
  }
  tracer_.Trace(4, "QbServolin::CQbServolin::InitDataPointer() <<< hr=0x%08x", static_cast<uint32_t>(r));
  return r;
}

void CQbServolin::DeinitDataPointer() {
  tracer_.Trace(4, "QbServolin::CQbServolin::DeinitDataPointer() >>> ");
  ReleaseImage(input_);
  ReleaseImage(output_);
  tracer_.Trace(4, "QbServolin::CQbServolin::DeinitDataPointer() <<< ");
}

QbResult CQbServolin::AddModuleToCaller() {
  tracer_.Trace(4, "QbServolin::CQbServolin::AddModuleToCaller() >>> ");
  QbResult r;
  if (taskId_ == 0) {
    ReportMessage(reporter_.Get(), kEventNoTask, MessageKind::Error, GetNamePointer());
    r = QB_DEV_INVALIDOID;
  } else if (!ObjectServer()) {
    r = QB_E_POINTER;
  } else {
    void* found = nullptr;
    r = ObjectServer()->GetObjectInterface(taskId_, IID_ICyclicCaller, &found);
    if (QbSucceeded(r) && found) {
      ICyclicCaller* caller = static_cast<ICyclicCaller*>(found);
      r = caller->AddModule(&cyclic_, nullptr, 20, &cookie_);
      // caller_ is kept only when the task accepted the module. A non-null caller_ therefore means
      // that cookie_ is valid, which is what RemoveModuleFromCaller relies on.
      if (QbSucceeded(r))
        caller_ = caller;
      else
        caller->Release();
    } else if (QbSucceeded(r)) {
      r = QB_E_POINTER;
    }
  }
  tracer_.Trace(4, "QbServolin::CQbServolin::AddModuleToCaller() <<< hr=0x%08x", static_cast<uint32_t>(r));
  return r;
}

void CQbServolin::RemoveModuleFromCaller() {
  tracer_.Trace(4, "QbServolin::CQbServolin::RemoveModuleFromCaller() >>> ");
  // May be called without a cyclic entry, as the failure path of SetObjStateSO does when
  // AddModuleToCaller itself has failed.
  if (caller_) {
    caller_->RemoveModule(cookie_);
    ReleaseAndClear(caller_);
  }
  tracer_.Trace(4, "QbServolin::CQbServolin::RemoveModuleFromCaller() <<< ");
}

void CQbServolin::ReleaseTelegram() {
  if (telegramProvider_) {
    // Only pointers that came from the provider are handed back. After a partly failed mapping one
    // of them may still be the drive's own buffer.
    if (status_ != statusBuffer_) telegramProvider_->ReleaseImagePtr(status_);
    if (command_ != commandBuffer_) telegramProvider_->ReleaseImagePtr(command_);
    ReleaseAndClear(telegramProvider_);
  }
  // Falls back to the own buffers, so that GetDataAreaPointer still has memory to show for areas 2
  // and 3.
  command_ = commandBuffer_;
  status_ = statusBuffer_;
}

// Maps the NC object's areas 2 and 3 as the telegrams. An entry smaller than
// its telegram counts as a failed mapping: 16 and 32 bytes are what the
// cycle reads and writes.
QbResult CQbServolin::MapTelegram() {
  // Needs a list of two links, an object server and no telegram mapped so far; SetObjStateSO sees
  // to this before the call. Both telegrams come from the object named in the first link, and the
  // second link contributes only its size and offset.
  const TelegramLink& commandLink = telegramLinks_[0];
  const TelegramLink& statusLink = telegramLinks_[1];
  telegramObjectId_ = commandLink.ObjectId;
  void* found = nullptr;
  QbResult r = ObjectServer()->GetObjectInterface(telegramObjectId_, IID_IAdiImage, &found);
  if (QbFailed(r)) return r;
  if (!found) return QB_E_POINTER;
  telegramProvider_ = static_cast<IAdiImage*>(found);

  void* object = nullptr;
  uint32_t state = 0;
  QbResult stateRead = telegramProvider_->QueryInterface(IID_IComponentObject, &object);
  if (QbSucceeded(stateRead) && object) {
    IComponentObject* nc = static_cast<IComponentObject*>(object);
    stateRead = nc->GetObjState(&state);
    if (QbFailed(stateRead)) {
      ReportMessage(reporter_.Get(), kEventTelegramStateUnread, MessageKind::Error, GetNamePointer(), Hex{uint32_t(stateRead)});
    } else if (state == QB_STATE_SAFEOP) {
      const QbResult moved = nc->SetObjState(QB_STATE_OP, ObjectServer(), nullptr);
      if (QbFailed(moved))
        ReportMessage(reporter_.Get(), kEventTelegramNotToOp, MessageKind::Error, GetNamePointer(), Hex{uint32_t(moved)});
    } else if (state < QB_STATE_SAFEOP) {
      ReportMessage(reporter_.Get(), kEventTelegramBelowSafeop, MessageKind::Error, GetNamePointer(), Hex{uint32_t(stateRead)});
    }
    nc->Release();
  } else {
    ReportMessage(reporter_.Get(), kEventTelegramStateUnread, MessageKind::Error, GetNamePointer(), Hex{uint32_t(stateRead)});
  }

  void* pointer = nullptr;
  r = commandLink.Size < kCommandTelegramSize
          ? QB_DEV_SIZE
          : telegramProvider_->GetImagePtr(kCommandTelegramSize, commandLink.Offset, 2, &pointer);
  if (QbSucceeded(r) && pointer) {
    command_ = static_cast<uint8_t*>(pointer);
    // Clears what the image held before, so that old bytes are not taken for a command.
    std::memset(command_, 0, kCommandTelegramSize);
  } else {
    command_ = commandBuffer_;
    ReportMessage(reporter_.Get(), kEventTelegramNotMapped, MessageKind::Error, GetNamePointer());
  }
  pointer = nullptr;
  r = statusLink.Size < kStatusTelegramSize
          ? QB_DEV_SIZE
          : telegramProvider_->GetImagePtr(kStatusTelegramSize, statusLink.Offset, 3, &pointer);
  if (QbSucceeded(r) && pointer) {
    status_ = static_cast<uint8_t*>(pointer);
    std::memset(status_, 0, kStatusTelegramSize);
  } else {
    status_ = statusBuffer_;
    ReportMessage(reporter_.Get(), kEventTelegramNotMapped, MessageKind::Error, GetNamePointer());
    if (QbSucceeded(r)) r = QB_E_POINTER;
  }
  return r;
}

// --- transitions ---------------------------------------------------------------------

QbResult CQbServolin::SetObjStateIP(IObjectServer* server, const void* initList) {
  tracer_.Trace(4, "QbServolin::CQbServolin::SetObjStateIP() >>> ");
  // The reporter first, so that values the init list refuses are reported.
  if (manager_ && !reporter_) reporter_ = manager_->GetEventReporter(server);
  QbResult r = DataAreaObjectBase::SetObjStateIP(server, initList);
  // The manager is raised to PREOP once; when it is already marked as managed, this step is
  // skipped.
  if (QbSucceeded(r) && manager_ && !manager_->IsManaged()) {
    const QbResult moved = SetManagerState(QB_STATE_PREOP);
    manager_->SetManaged();
    if (QbFailed(moved)) r = moved;
  }
  if (QbSucceeded(r)) {
    if (server) {
      // Adds the reference before the old one is dropped, since both may be the same server.
      server->AddRef();
      ReleaseAndClear(secondServer_);
      secondServer_ = server;
    }
    void* found = nullptr;
    if (QbSucceeded(server->GetObjectInterface(parentId_, IID_ILinkedAxis, &found)) && found) {
      // The interface is only a test of what kind of object the parent is, so its reference is
      // dropped at once.
      static_cast<IBaseInterface*>(found)->Release();
      parentAxisId_ = parentId_;
      // Takes bits 4 to 15 of the object id: 0x05100010 shifted by 4 is 0x00510001, and the mask
      // leaves axis number 1.
      axisNumber_ = (parentId_ >> 4) & 0xFFF;
    }
    found = nullptr;
    // Attaches once; parentAttach_ remembers it until SetObjStatePI detaches the drive again.
    if (!parentAttach_ && QbSucceeded(server->GetObjectInterface(parentId_, IID_IObjectAttach, &found)) && found) {
      parentAttach_ = static_cast<IObjectAttach*>(found);
      parentAttach_->Attach(static_cast<IComponentObject*>(this));
    }
  }
  tracer_.Trace(4, "QbServolin::CQbServolin::SetObjStateIP() <<< hr=0x%08x", static_cast<uint32_t>(r));
  return r;
}

QbResult CQbServolin::SetObjStatePS(const void*) {
  tracer_.Trace(4, "QbServolin::CQbServolin::SetObjStatePS() >>> ");
  QbResult r = SetManagerState(QB_STATE_SAFEOP);
  // Runs before the mover is checked and does not affect the result: a drive without a unit still
  // gets through.
  FindProcessingUnit();
  void* found = nullptr;
  // Without a reachable mover the block is skipped and the manager's result stands.
  if (ObjectServer() && QbSucceeded(ObjectServer()->GetObjectInterface(MoverObjectId(), IID_IComponentObject, &found)) &&
      found) {
    IComponentObject* mover = static_cast<IComponentObject*>(found);
    QbResult step = VerifyRuntimeVersion(static_cast<IComponentObject*>(this), mover, reporter_.Get());
    if (QbSucceeded(step)) {
      const uint32_t ownId = ObjectId();
      // The mover receives the address of monitor_ itself as an 8-byte value, so the buffer must
      // not move while the mover knows it.
      void* monitor = monitor_;
      mover->SetObjPara(kPidMoverDriveId, 4, &ownId, 0);
      mover->SetObjPara(kPidMoverMonitorAddress, 8, &monitor, 0);
      mover->SetObjPara(kPidMoverAxisNumber, 4, &axisNumber_, 0);
      mover->SetObjPara(kPidMoverAxisId, 4, &parentAxisId_, 0);
      uint32_t moverTask = 0;
      step = ReadU32(mover, kPidTaskObjectId, &moverTask);
      if (QbSucceeded(step)) {
        if (taskId_ == 0) {
          ReportMessage(reporter_.Get(), kEventNoTask, MessageKind::Error, GetNamePointer());
          step = QB_DEV_INVALIDSTATE;
        } else if (taskId_ != moverTask) {
          char moverName[40] = {};
          mover->GetObjectName(moverName, sizeof moverName);
          uint32_t moverId = 0;
          mover->GetObjectId(&moverId);
          ReportMessage(reporter_.Get(), kEventWrongTask, MessageKind::Error, GetNamePointer(), Hex{ObjectId()},
                        static_cast<const char*>(moverName), Hex{moverId});
          step = QB_DEV_INVALIDSTATE;
        }
      }
    }
    mover->Release();
    r = step;
  }
  tracer_.Trace(4, "QbServolin::CQbServolin::SetObjStatePS() <<< hr=0x%08x", static_cast<uint32_t>(r));
  return r;
}

QbResult CQbServolin::SetObjStateSO() {
  tracer_.Trace(4, "QbServolin::CQbServolin::SetObjStateSO() >>> ");
  QbResult r = SetManagerState(QB_STATE_OP);
  // Comes before the drive is added to the task, whose calls may start from then on. A failed
  // mapping does not stop the climb; the two warnings further down report it.
  if (QbSucceeded(r)) InitDataPointer();
  // The unit's lookups are released by OP->SAFEOP: find it again.
  FindProcessingUnit();

  r = AddModuleToCaller();
  if (QbSucceeded(r)) {
    void* found = nullptr;
    if (QbFailed(caller_->QueryInterface(IID_ITaskCycleInfo, &found)) || !found) {
      ReportMessage(reporter_.Get(), kEventNoTask, MessageKind::Error, GetNamePointer());
      r = QB_DEV_ERROR;
    } else {
      ITaskCycleInfo* info = static_cast<ITaskCycleInfo*>(found);
      uint32_t ns = 0;
      info->GetCycleTime(&ns);
      info->Release();
      // Taken from the caller that really runs the drive, with the default in place of 0.
      record_.CycleTimeNs = ns == 0 ? kDefaultCycleTimeNs : ns;
      // Runs parallel to kMandatory, so both lists must keep the same order: a missing encoder is
      // index 3 and reports event 9009.
      static constexpr uint32_t kMissingEvents[] = {9006, 9007, 9008, 9009, 9010, 9011};
      static constexpr uint32_t kMandatory[] = {kInterpolator,    kPositionControl, kVelocityControl,
                                                kEncoder,         kFilter1,         kFeedForward};
      for (int i = 0; i < 6; ++i) {
        if (places_[kMandatory[i]].exchange) continue;
        ReportMessage(reporter_.Get(), kMissingEvents[i], MessageKind::Error, GetNamePointer());
        // The loop goes on after a missing module, so one attempt reports all of them.
        r = QB_E_POINTER;
      }
    }
  }
  encoderFeedbackMode_ = 0;
  if (places_[kEncoder].exchange) ReadPlaceParameter(kEncoder, kPidEncoderFeedbackMode, &encoderFeedbackMode_);
  // Both values start at 0 and are put back to 0 after a failed read, so nothing is left over from
  // an earlier climb. HandOver tests operatingMode_ for 1; with 0 no recompute notice is sent.
  magnetPlateType_ = 0;
  operatingMode_ = 0;
  if (unitObject_) {
    if (QbFailed(ReadU32(unitObject_, kPidUnitMagnetPlateType, &magnetPlateType_))) magnetPlateType_ = 0;
    if (QbFailed(ReadU32(unitObject_, kPidUnitOperatingMode, &operatingMode_))) operatingMode_ = 0;
  }
  if (QbSucceeded(r)) r = ApplyParameters(&record_, &context_);
  // Telegrams are optional: there must be exactly two links, an object id in the first and the
  // switch set. Otherwise the drive stays with its own buffers. ReleaseTelegram comes first
  // because MapTelegram overwrites the provider.
  if (telegramLinkCount_ == 2 && telegramLinks_[0].ObjectId != 0 && telegramSwitch_ != 0 && QbSucceeded(r)) {
    ReleaseTelegram();
    r = MapTelegram();
  }
  if (!input_.image) ReportMessage(reporter_.Get(), kEventInputNotMapped, MessageKind::Warning, GetNamePointer());
  if (!output_.image) ReportMessage(reporter_.Get(), kEventOutputNotMapped, MessageKind::Warning, GetNamePointer());
  // Undoes the climb in the order of SetObjStateOS: first out of the task, then the images.
  if (QbFailed(r)) {
    RemoveModuleFromCaller();
    DeinitDataPointer();
  }
  tracer_.Trace(4, "QbServolin::CQbServolin::SetObjStateSO() <<< hr=0x%08x", static_cast<uint32_t>(r));
  return r;
}

QbResult CQbServolin::SetObjStateOS() {
  tracer_.Trace(4, "QbServolin::CQbServolin::SetObjStateOS() >>> ");
  // Must be first: the cycle works on the images and telegrams that the next lines release.
  RemoveModuleFromCaller();
  DeinitDataPointer();
  ReleaseTelegram();
  ReleaseProcessingUnit();
  // The result is not used: the way down reports success whatever the manager answers.
  SetManagerState(QB_STATE_SAFEOP);
  tracer_.Trace(4, "QbServolin::CQbServolin::SetObjStateOS() <<< hr=0x%08x", 0u);
  return QB_OK;
}

QbResult CQbServolin::SetObjStateSP() {
  tracer_.Trace(4, "QbServolin::CQbServolin::SetObjStateSP() >>> ");
  // The modules have to register again before the next climb, since SetObjStateSO refuses to go to
  // OP while a mandatory place is empty.
  ReleasePlaces();
  ReleaseProcessingUnit();
  SetManagerState(QB_STATE_PREOP);
  tracer_.Trace(4, "QbServolin::CQbServolin::SetObjStateSP() <<< hr=0x%08x", 0u);
  return QB_OK;
}

QbResult CQbServolin::SetObjStatePI() {
  tracer_.Trace(4, "QbServolin::CQbServolin::SetObjStatePI() >>> ");
  if (manager_) {
    void* found = nullptr;
    if (QbSucceeded(manager_->QueryInterface(IID_IServolinManager, &found)) && found) {
      IServolinManager* manager = static_cast<IServolinManager*>(found);
      // Takes the drive out of the manager that RegisterDrive entered it in, under the same
      // interface pointer.
      manager->UnlinkDrive(&drive_);
      manager->Release();
    }
  }
  // Lifts the limit set at filing: the drive can now be filed again with a different number of
  // filters.
  registered_ = 0;
  filedFilterCount_ = 0;
  if (parentAttach_) {
    parentAttach_->Detach();
    ReleaseAndClear(parentAttach_);
  }
  const QbResult r = DataAreaObjectBase::SetObjStatePI();
  tracer_.Trace(4, "QbServolin::CQbServolin::SetObjStatePI() <<< hr=0x%08x", static_cast<uint32_t>(r));
  return r;
}
