/*
 * Keeps the LYP settings and the list of registered base units, and answers parameter reads and
 * writes on both. Fixed parameter ids are handled in the switches; other ids are looked up in the
 * setting field table, whose entry gives type and place within settings_. SetObjStateIP binds the
 * parent unit and registers this controller with it, and SetObjStatePI undoes that. Register and
 * Unregister fill and empty the slots of baseUnits_, which BaseUnitInterfaceIds reads out.
 */
#include "ona/LypController.h"

#include <cmath>
#include <cstring>

#include "framework/binding/ParentBinding.h"
#include "framework/object/ObjectMemory.h"
#include "framework/object/ObjectParameters.h"
#include "ona/LypObjectSupport.h"

namespace QbIoKyr::Core::QbCom {

namespace {

const ExpectedParent kParentUnit{IID_ProcessingUnitRegistration, "parent - KyrProcessingUnit is expected",
                                 "KyrProcessingUnit"};

}  // namespace

LypController::LypController() : ObjectBase(CLSID_LypController) {}

LypController::~LypController() = default;

void LypController::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult LypController::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_ILypBaseUnitRegistry) return AnswerInterface(static_cast<ILypBaseUnitRegistry*>(this), out);
  return QB_DEV_NOIFACE;
}

// --- parameters ------------------------------------------------------------------------------------

QbResult LypController::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidControllerContextValue:
      return ReadParameterValue(contextValue_, size, data);
    case kPidControllerTaskObjectId:
      return ReadParameterValue(taskObjectId_, size, data);
    case kPidBaseUnitSlotCount: {
      // Counts emptied slots as well, so after an Unregister this can be larger than the number of
      // ids that BaseUnitInterfaceIds returns.
      const uint32_t slots = static_cast<uint32_t>(baseUnits_.Size());
      return ReadParameterValue(slots, size, data);
    }
    case kPidBaseUnitIds:
      return BaseUnitInterfaceIds(size, data);
    default:
      break;
  }
  if (const LypSettingField* field = FindLypSettingField(pid)) {
    const uint32_t bits = LypSettingsAccess::LoadBits(settings_, *field);
    // The size of the answer must match the field's type, so a U8 setting is narrowed and answered
    // as 1 byte, not as the 4 bytes of bits.
    if (field->kind == LypSettingKind::U8) {
      const uint8_t byte = static_cast<uint8_t>(bits);
      return ReadParameterValue(byte, size, data);
    }
    return ReadParameterValue(bits, size, data);
  }
  return GetVersionPara(pid, size, data);
}

QbResult LypController::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidControllerContextValue:
      if (State() != QB_STATE_INIT) return QB_DEV_INVALIDSTATE;
      return WriteParameterValue(contextValue_, size, data);
    case kPidControllerTaskObjectId:
      if (State() != QB_STATE_INIT) return QB_DEV_INVALIDSTATE;
      return WriteParameterValue(taskObjectId_, size, data);
    default:
      break;
  }
  const LypSettingField* field = FindLypSettingField(pid);
  if (!field) return UnknownParameterWrite(pid);
  if (size != SizeOf(field->kind)) return QB_DEV_SIZE;
  if (!data) return QB_E_POINTER;
  // Starts at zero because a 1-byte setting fills only one of the four bytes; the range test below
  // compares the whole word.
  uint32_t bits = 0;
  std::memcpy(&bits, data, size);
  // The device type selects a row of the two-row register address table
  // and the width of the node address.
  if (pid == kPidLypDeviceType && bits > 1) return QB_DEV_INVALIDVALUE;
  // Every float setting feeds a level, a gain, a time or a length of the
  // antenna profile: not-a-number and infinity are refused.
  if (field->kind == LypSettingKind::F32) {
    float value = 0;
    std::memcpy(&value, data, sizeof value);
    if (!std::isfinite(value)) return QB_DEV_INVALIDVALUE;
  }
  LypSettingsAccess::StoreBits(settings_, *field, bits);
  return QB_OK;
}

QbResult LypController::BaseUnitInterfaceIds(uint32_t& size, void* data) {
  if (State() != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
  uint32_t count = 0;
  for (const InterfaceList<>::Entry& entry : baseUnits_)
    if (entry.Interface()) ++count;
  const uint32_t needed = count * sizeof(uint32_t);
  // A caller can learn the size from a failed call: with 3 interfaces and size 8, size becomes 12
  // and the result is QB_DEV_SIZE. With no interfaces, needed is 0 and null data is accepted.
  if (size < needed) {
    size = needed;
    return QB_DEV_SIZE;
  }
  if (needed && !data) return QB_E_POINTER;
  auto* out = static_cast<unsigned char*>(data);
  for (const InterfaceList<>::Entry& entry : baseUnits_) {
    // Must skip exactly the slots that the counting loop skipped, otherwise the copy would run
    // past needed bytes.
    if (!entry.Interface()) continue;
    const uint32_t id = entry.Id();
    std::memcpy(out, &id, sizeof id);
    out += sizeof id;
  }
  size = needed;
  return QB_OK;
}

// --- ILypBaseUnitRegistry -------------------------------------------------------------------------------

QbResult LypController::GetObject(LypControllerInterface** out) {
  if (!out) return QB_E_POINTER;
  *out = this;
  return QB_OK;
}

QbResult LypController::Register(IBaseInterface* baseUnit) {
  if (!baseUnit) return QB_E_POINTER;
  // Duplicates are not looked for: an object registered twice takes two slots and needs two
  // Unregister calls.
  baseUnits_.PushBack(InterfaceList<>::Entry(baseUnit, LypObjectIdOf(baseUnit)));
  if (IObjectServer* server = ObjectServer())
    server->Trace(kLypTraceLevel, "%s BaseUnitInterface is registered", GetNamePointer());
  return QB_OK;
}

QbResult LypController::Unregister(IBaseInterface* baseUnit) {
  if (!baseUnit) return QB_E_POINTER;
  // One object can be reached through different interface pointers, so a plain pointer comparison
  // may miss it; the identities are compared as well. A null identity matches nothing.
  IBaseInterface* identity = LypIdentityOf(baseUnit);
  for (InterfaceList<>::Entry& entry : baseUnits_) {
    IBaseInterface* held = entry.Interface();
    if (held && (held == baseUnit || (identity && LypIdentityOf(held) == identity))) {
      // The slot is emptied but stays in the list, so the other entries keep their positions.
      entry.Reset();
      return QB_OK;
    }
  }
  return QB_DEV_NONAME;
}

// --- transitions ---------------------------------------------------------------------------------------

QbResult LypController::SetObjStateIP(IObjectServer* server, const void* initList) {
  const QbResult r = RunDefaultInitToPreop(*this, server, initList);
  // Set up before r is checked, so the logger is there even when the default transition failed.
  SetUpObjectLogger(logging_, ObjectServer(), static_cast<IComponentObject*>(this));
  if (QbFailed(r)) return r;
  // The callback passes the registry interface of this object; SetObjStatePI passes the same
  // interface pointer to unregister.
  return BindParent(unit_, kParentUnit, ObjectServer(), parentId_, static_cast<IComponentObject*>(this), Logger(),
                    [this](ProcessingUnitRegistration* unit) {
                      return unit->RegisterLypController(static_cast<ILypBaseUnitRegistry*>(this));
                    });
}

QbResult LypController::SetObjStatePI() {
  // The teardown below runs whatever this returns, and r is handed back only at the end.
  // Unregistering has to come before unit_.Reset(), which gives up the pointer it is called
  // through.
  const QbResult r = RunDefaultPreopToInit();
  baseUnits_.Clear();
  if (ProcessingUnitRegistration* unit = unit_.Interface())
    unit->UnregisterLypController(static_cast<ILypBaseUnitRegistry*>(this));
  unit_.Reset();
  logging_.logger = {};
  logging_.eventLogger.Reset();
  logging_.counter = {};
  return r;
}

}  // namespace QbIoKyr::Core::QbCom
