/*
 * Exposes one base unit as an object with parameters: reads go to the object's own fields or
 * through the bound node to the records behind the unit, and writes either set fields or, in OP,
 * start commands on the unit. GetObjPara and SetObjPara sort the id and test sizes first, so
 * ReadNodeValue and WriteInOp rely on a bound node and, for fixed-size ids, a tested size.
 * BindNode supplies the node, and the state transitions register the object with its parent
 * controller and take it out again.
 */
#include "ona/LypBaseUnitInterface.h"

#include <cmath>
#include <cstring>

#include "framework/binding/ParentBinding.h"
#include "framework/object/ObjectMemory.h"
#include "framework/object/ObjectParameters.h"
#include "core/ObjectRegistry.h"
#include "ona/LypCommandSystem.h"
#include "ona/LypNodeRequests.h"
#include "ona/LypObjectSupport.h"
#include "ona/LypRecords.h"
#include "ona/LypRegisterDatabase.h"
#include "ona/LypSystems.h"

namespace QbIoKyr::Core::QbCom {

namespace {

using namespace BaseUnitPid;

const ExpectedParent kParentController{IID_ILypBaseUnitRegistry, "parent - KyrLypController is expected",
                                       "KyrLypController"};

// The exact sizes of the node values that have one; 0 for any other id.
uint32_t ExactNodeSize(uint32_t pid) {
  // A nonzero size also marks the id as a node value that GetObjPara tests before reading. The
  // sizes have to match the fields copied in ReadNodeValue, since Answer copies sizeof the field
  // without looking at the caller's size.
  switch (pid) {
    case kActiveValue:
    case kDurationCopy:
    case kRemainingTime:
    case kLastSequence:
      return 4;
    case kCyclicPayload:
    case kPollAnswer:
      return 5;
    case kStatusWord:
    case kRowPriority:
      return 2;
    case kNearbyCount:
      return 1;
    case kFramesSent:
    case kAnswersReceived:
      return 8;
    default:
      return 0;
  }
}

// The node values whose size follows the start-up's sizing.
bool IsSizedNodeValue(uint32_t pid) {
  switch (pid) {
    case kSendLog:
    case kReceiveLog:
    case kQueueA:
    case kQueueB:
    case kFrameBuffers:
    case kFrameBuffersAgain:
      return true;
    default:
      return false;
  }
}

// The sizes the OP-only writes need; 0 for any size.
uint32_t ExactWriteSize(uint32_t pid) {
  // An id left at 0 reaches WriteInOp with size and data untested, so a command that reads its
  // payload as raw bytes needs its size here.
  switch (pid) {
    case kReadData: return 2;
    case kSendData:
    case kReadRegister: return 8;
    case kWriteRegister: return 264;
    default: return 0;
  }
}

// Each id listed here needs its case in WriteInOp, and an id missing here does not get that far.
bool IsOpWrite(uint32_t pid) {
  switch (pid) {
    case kTriggerTimedValue:
    case kDispatchCommand:
    case kReadAddress:
    case kReadData:
    case kSendData:
    case kReadDeviceInfo:
    case kReadRegister:
    case kWriteRegister:
      return true;
    default:
      return false;
  }
}

// The trace of a debug command, by its id; null for the other writes.
const char* DebugTraceFormat(uint32_t pid) {
  switch (pid) {
    case kReadAddress: return "%s: (DEBUG) Read address is triggered...";
    case kReadData: return "%s: (DEBUG) Read data is triggered...";
    case kSendData: return "%s: (DEBUG) Send data is triggered...";
    case kReadDeviceInfo: return "%s: (DEBUG) Read device info is triggered...";
    case kReadRegister: return "%s: (DEBUG) Read Register is triggered...";
    case kWriteRegister: return "%s: (DEBUG) Write Register is triggered...";
    default: return nullptr;
  }
}

// The field changes only after all tests, so a wrong size, a null pointer, a NaN or an infinity
// leaves the former value.
QbResult WriteFinite(float& field, uint32_t size, const void* data) {
  if (size != sizeof(float)) return QB_DEV_SIZE;
  if (!data) return QB_E_POINTER;
  float value = 0;
  std::memcpy(&value, data, sizeof value);
  if (!std::isfinite(value)) return QB_DEV_INVALIDVALUE;
  field = value;
  return QB_OK;
}

}  // namespace

LypBaseUnitInterface::LypBaseUnitInterface() : ObjectBase(CLSID_LypBaseUnitInterface) {}

LypBaseUnitInterface::~LypBaseUnitInterface() = default;

void LypBaseUnitInterface::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

// The output is cleared before the id is tested, so a refused query leaves null. The casts pick
// the base that belongs to the id, as the bases may lie at different addresses.
QbResult LypBaseUnitInterface::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_ILypBaseUnit) return AnswerInterface(static_cast<ILypBaseUnit*>(this), out);
  return QB_DEV_NOIFACE;
}

// The pointer is that of the class itself, not of an interface base, so the caller has to cast it
// back to exactly this class. No reference is added here.
QbResult LypBaseUnitInterface::GetObject(void** out) {
  if (!out) return QB_E_POINTER;
  *out = this;
  return QB_OK;
}

void LypBaseUnitInterface::BindNode(LypNode* node) { node_ = node; }

// --- parameters ------------------------------------------------------------------------------------

QbResult LypBaseUnitInterface::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kContextValue: return ReadParameterValue(contextValue_, size, data);
    case kTaskObjectId: return ReadParameterValue(taskObjectId_, size, data);
    case kMoverId: return ReadParameterValue(moverId_, size, data);
    case kTimedValue: return ReadParameterValue(timedValue_, size, data);
    case kDuration: return ReadParameterValue(duration_, size, data);
    case kPriority: return ReadParameterValue(priority_, size, data);
    case kPidVersionText:
    case kPidVersion: return GetVersionPara(pid, size, data);
    default: break;
  }
  if (const uint32_t exact = ExactNodeSize(pid)) {
    // The size comes before the node test, so a caller can learn it by passing 0 even while no
    // node is bound.
    if (size != exact) {
      size = exact;
      return QB_DEV_SIZE;
    }
    if (!node_) return QB_DEV_INVALIDSTATE;
    return ReadNodeValue(pid, size, data);
  }
  if (IsSizedNodeValue(pid)) {
    if (!node_) return QB_DEV_INVALIDSTATE;
    return ReadNodeValue(pid, size, data);
  }
  // Every other id names a register of the unit's mover row.
  if (!node_) return QB_DEV_UNKNOWNPARA;
  return ReadNodeValue(pid, size, data);
}

QbResult LypBaseUnitInterface::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  const uint32_t state = State();
  switch (pid) {
    case kContextValue:
      if (state != QB_STATE_INIT) return QB_DEV_INVALIDSTATE;
      return WriteParameterValue(contextValue_, size, data);
    case kTaskObjectId:
      if (state != QB_STATE_INIT) return QB_DEV_INVALIDSTATE;
      return WriteParameterValue(taskObjectId_, size, data);
    case kMoverId: {
      // Stored in every state; it takes effect at the next start-up.
      const QbResult r = WriteParameterValue(moverId_, size, data);
      if (QbFailed(r)) return r;
      // From here the id is already stored: outside INIT an error is answered although the new
      // value stays.
      if (state == QB_STATE_INIT) return QB_OK;
      return state == QB_STATE_OP ? QB_E_NOTIMPL : QB_DEV_INVALIDSTATE;
    }
    // This value and the duration may be set in any state; they reach the cycle only when
    // kTriggerTimedValue copies them.
    case kTimedValue: return WriteFinite(timedValue_, size, data);
    case kDuration: return WriteFinite(duration_, size, data);
    case kPriority: return WriteParameterValue(priority_, size, data);
    default: break;
  }
  if (!IsOpWrite(pid)) return UnknownParameterWrite(pid);
  // Outside OP a command is answered with QB_OK but nothing is started.
  if (state != QB_STATE_OP) return QB_OK;
  const char* trace = DebugTraceFormat(pid);
  const uint32_t exact = ExactWriteSize(pid);
  if (exact == 0) {
    // Read address and read device info trace before anything is tested.
    if (trace && ObjectServer()) ObjectServer()->Trace(kLypTraceLevel, trace, GetNamePointer());
    if (!node_) return QB_DEV_INVALIDSTATE;
    return WriteInOp(pid, size, data);
  }
  if (size != exact) return QB_DEV_SIZE;
  if (!data) return QB_E_POINTER;
  if (!node_) return QB_DEV_INVALIDSTATE;
  if (trace && ObjectServer()) ObjectServer()->Trace(kLypTraceLevel, trace, GetNamePointer());
  return WriteInOp(pid, size, data);
}

namespace {

// A value of the cycle's records, copied relaxed into a buffer whose size
// was tested.
template <typename T>
QbResult Answer(const T& field, uint32_t& size, void* data) {
  if (!data) return QB_E_POINTER;
  const T value = LoadRelaxed(field);
  std::memcpy(data, &value, sizeof value);
  size = sizeof value;
  return QB_OK;
}

// A list of `needed` bytes: a smaller buffer is told the size.
bool FitsList(uint64_t needed, uint32_t& size, void* data, QbResult& result) {
  // The needed size is 64 bits wide so that one past 32 bits is seen here and refused. Three
  // buffers of 256 bytes need 768: a caller with 512 gets 768 in size and QB_DEV_SIZE, and can ask
  // again.
  if (needed > 0xFFFFFFFFu || size < needed) {
    size = needed > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(needed);
    result = QB_DEV_SIZE;
    return false;
  }
  if (needed && !data) {
    result = QB_E_POINTER;
    return false;
  }
  size = static_cast<uint32_t>(needed);
  result = QB_OK;
  return true;
}

QbResult ReadLog(const LypFrameLog& log, uint32_t& size, void* data) {
  // Read once, because the count may move on meanwhile: the copy is given the same count the
  // buffer was tested for.
  const uint64_t count = LoadRelaxed(log.count);
  QbResult r = QB_OK;
  if (!FitsList(count * sizeof(LypFrameLogRecord), size, data, r)) return r;
  CopyFrameLogNewestFirst(log, data, count);
  return QB_OK;
}

}  // namespace

QbResult LypBaseUnitInterface::ReadNodeValue(uint32_t pid, uint32_t& size, void* data) {
  LypBaseUnitSystem& system = *node_->system;
  const uint32_t unit = node_->unitIndex;
  const uint32_t row = node_->moverRow;
  // The unit and its mover row are separate indexes: the first five values need only the unit,
  // everything after them a row within the system's records.
  const bool hasRow = row != kLypNoIndex && row < system.RowCount();
  if (unit >= system.UnitCount()) return QB_DEV_INVALIDSTATE;
  switch (pid) {
    case kActiveValue: return Answer(system.TimedValue(unit)->activeValue, size, data);
    case kDurationCopy: return Answer(system.TimedValue(unit)->durationCopy_s, size, data);
    case kRemainingTime: return Answer(system.TimedValue(unit)->remaining_s, size, data);
    case kStatusWord: return Answer(system.NodeRecord(unit)->statusWord, size, data);
    case kNearbyCount: return Answer(system.NodeRecord(unit)->nearbyCount, size, data);
    default: break;
  }
  // Everything else belongs to the unit's mover row.
  ObjectRegistry* registry = system.Registry();
  if (!hasRow) {
    // Known ids without a row are a matter of state; only an id that LypKindOfPid does not know
    // either is answered as unknown.
    if (ExactNodeSize(pid) || IsSizedNodeValue(pid)) return QB_DEV_INVALIDSTATE;
    if (!data) return QB_E_POINTER;
    return LypKindOfPid(pid) ? QB_DEV_INVALIDSTATE : QB_DEV_UNKNOWNPARA;
  }
  LypMoverRecord& mover = *system.MoverRecord(row);
  switch (pid) {
    case kCyclicPayload:
      if (!data) return QB_E_POINTER;
      CopyRelaxedOut(data, mover.cyclicPayload, 5);
      return QB_OK;
    case kPollAnswer: {
      if (!data) return QB_E_POINTER;
      // Bytes 0 to 3 come from pollAnswer and byte 4 from pollAnswerByte, each loaded on its own;
      // together they make the 5 bytes tested in GetObjPara.
      const uint32_t answer = LoadRelaxed(mover.pollAnswer);
      const uint8_t last = LoadRelaxed(mover.pollAnswerByte);
      std::memcpy(data, &answer, 4);
      std::memcpy(static_cast<uint8_t*>(data) + 4, &last, 1);
      return QB_OK;
    }
    case kRowPriority: return Answer(mover.priority, size, data);
    case kLastSequence: return Answer(mover.lastSequence, size, data);
    case kFramesSent: return Answer(mover.framesSent, size, data);
    case kAnswersReceived: return Answer(mover.answersReceived, size, data);
    case kSendLog:
    case kReceiveLog:
      // The logs are reached only when the start-up settings have frame logging on; otherwise the
      // read is refused before a log is touched.
      if (!system.StartUpSettings().FrameLogging) return QB_DEV_INVALIDSTATE;
      return ReadLog(pid == kSendLog ? *system.SendLog(row) : *system.ReceiveLog(row), size, data);
    case kQueueA:
    case kQueueB:
    case kFrameBuffers:
    case kFrameBuffersAgain: {
      LypCommandSystem* commands = registry ? registry->commandSystem : nullptr;
      if (!commands || !commands->IsInitialized() || row >= commands->RowCount()) return QB_DEV_INVALIDSTATE;
      QbResult r = QB_OK;
      if (pid == kQueueA || pid == kQueueB) {
        const LypCommandQueue& queue = pid == kQueueA ? *commands->QueueA(row) : *commands->QueueB(row);
        if (!FitsList(queue.capacity * sizeof(LypQueueItem), size, data, r)) return r;
        LypCommandSystem::CopyItems(queue, data);
        return QB_OK;
      }
      const LypFramePool& pool = *commands->CommandPool(row);
      // The cast comes before the multiplication, so the product is formed in 64 bits and FitsList
      // sees its true size.
      if (!FitsList(uint64_t{pool.bufferCount} * pool.bufferSize, size, data, r)) return r;
      LypCommandSystem::CopyBuffers(pool, data);
      return QB_OK;
    }
    default:
      break;
  }
  LypRegisterDatabase* database = registry ? registry->registerDatabase : nullptr;
  if (!database || !database->IsInitialized()) {
    if (!data) return QB_E_POINTER;
    return LypKindOfPid(pid) ? QB_DEV_INVALIDSTATE : QB_DEV_UNKNOWNPARA;
  }
  return database->ReadById(pid, row, size, data);
}

QbResult LypBaseUnitInterface::WriteInOp(uint32_t pid, uint32_t size, const void* data) {
  LypBaseUnitSystem& system = *node_->system;
  const uint32_t unit = node_->unitIndex;
  if (unit >= system.UnitCount()) return QB_DEV_INVALIDSTATE;
  switch (pid) {
    case kTriggerTimedValue: {
      // The values first, then the pending count (release): the cycle reads
      // them only after it saw the count (acquire).
      LypTimedValue& timed = *system.TimedValue(unit);
      std::atomic_ref<uint32_t> pending(timed.pending);
      // A request still pending is not overwritten, because the cycle may be reading its value and
      // duration.
      if (pending.load(std::memory_order_acquire) != 0) return QB_DEV_BUSY;
      StoreRelaxed(timed.requestedValue, timedValue_);
      StoreRelaxed(timed.requestedDuration_s, duration_);
      pending.fetch_add(1, std::memory_order_release);
      return QB_OK;
    }
    case kDispatchCommand: {
      ObjectRegistry* registry = system.Registry();
      LypCommandSystem* commands = registry ? registry->commandSystem : nullptr;
      if (!commands) return QB_DEV_INVALIDSTATE;
      // Longer payloads are refused whole, never cut to 16 bits.
      const uint16_t length = size > 0xFFFFu ? 0xFFFFu : static_cast<uint16_t>(size);
      return commands->DispatchCommand(*node_, LypCommandRequest{data, length, 2, 2, 0});
    }
    // The debug commands start the unit's actions (sizes tested before).
    case kReadAddress: return LypNodeRequests::ReadAddress(system, unit);
    // The data commands get a bare byte pointer without a length, so they depend on the size test
    // in SetObjPara: 2 bytes here, 8 for sending and for reading a register, 264 for writing one.
    case kReadData: return LypNodeRequests::ReadData(system, unit, static_cast<const uint8_t*>(data));
    case kSendData: return LypNodeRequests::SendData(system, unit, static_cast<const uint8_t*>(data));
    case kReadDeviceInfo: return LypNodeRequests::DeviceInfo(system, unit);
    case kReadRegister: return LypNodeRequests::ReadRegister(system, unit, static_cast<const uint8_t*>(data));
    case kWriteRegister: return LypNodeRequests::WriteRegister(system, unit, static_cast<const uint8_t*>(data));
    default:
      return UnknownParameterWrite(pid);
  }
}

// --- transitions ---------------------------------------------------------------------------------------

QbResult LypBaseUnitInterface::SetObjStateIP(IObjectServer* server, const void* initList) {
  const QbResult r = RunDefaultInitToPreop(*this, server, initList);
  // The logger is set up before the result is looked at, so it is there after a failed transition
  // too, and BindParent is handed it below.
  SetUpObjectLogger(logging_, ObjectServer(), static_cast<IComponentObject*>(this));
  if (QbFailed(r)) return r;
  // Registration is the last step, so a unit whose transition failed is not registered with the
  // controller.
  return BindParent(parent_, kParentController, ObjectServer(), parentId_, static_cast<IComponentObject*>(this),
                    Logger(), [this](ILypBaseUnitRegistry* controller) {
                      return controller->Register(static_cast<ILypBaseUnit*>(this));
                    });
}

// Cleans up even when the transition failed and answers its result at the end. The controller is
// told first, since Reset gives up the interface that Unregister is called through.
QbResult LypBaseUnitInterface::SetObjStatePI() {
  const QbResult r = RunDefaultPreopToInit();
  if (ILypBaseUnitRegistry* controller = parent_.Interface()) controller->Unregister(static_cast<ILypBaseUnit*>(this));
  parent_.Reset();
  logging_.logger = {};
  logging_.eventLogger.Reset();
  logging_.counter = {};
  return r;
}

}  // namespace QbIoKyr::Core::QbCom
