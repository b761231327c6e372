#include "core/IoProcessingUnit.h"

#include "core/ModuleTable.h"
#include "core/ObjectRegistry.h"
#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core {

IoProcessingUnit::IoProcessingUnit() : DataAreaObjectBase(CLSID_IoProcessingUnit) {}

IoProcessingUnit::~IoProcessingUnit() = default;

void IoProcessingUnit::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult IoProcessingUnit::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_IIoProcessingUnitHandle) return AnswerInterface(static_cast<IIoProcessingUnitHandle*>(this), out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
  if (iid == IID_IAdiImage) return AnswerInterface(&adiImage_, out);
  return ObjectBase::QueryInterface(iid, out);
}

void IoProcessingUnit::SetLine(ProcessingLineInterface* line) {
  line_ = line;
  id_ = line ? line->GetLineIndex() + 1 : 0;
}

void IoProcessingUnit::AddModule(IMotorModule* module) {
  if (!module) return;
  if (line_) module->SetTaskOrdinal(line_->GetLineIndex());
  module->RegisterDataAreas(GetProcessImageRegistry());
  modules_.PushBack(module);
  ModulePart* part = module->GetPart();
  if (!part) return;
  for (ModulePart* known : parts_) {
    if (known == part) return;
  }
  parts_.PushBack(part);
}

bool IoProcessingUnit::RemoveModule(IMotorModule* module) {
  if (!module) return false;
  for (IMotorModule*& entry : modules_) {
    if (entry == module) {
      entry = nullptr;
      return true;
    }
  }
  return false;
}

void IoProcessingUnit::ClearModules() {
  modules_.Clear();
  parts_.Clear();
  imageRegistry_.Clear();
  rangesMarked_ = false;
}

QbResult IoProcessingUnit::SetObjStateIP(IObjectServer* server, const void* initList) {
  const QbResult r = DataAreaObjectBase::SetObjStateIP(server, initList);
  if (QbSucceeded(r)) imageRegistry_.SetObjectServer(ObjectServer());
  return r;
}

QbResult IoProcessingUnit::SetObjStatePI() {
  imageRegistry_.SetObjectServer(nullptr);
  return DataAreaObjectBase::SetObjStatePI();
}

QbResult IoProcessingUnit::SetObjStatePS(const void*) { return registry_ ? QB_OK : QB_DEV_INVALIDSTATE; }

void IoProcessingUnit::CycleInput(uint16_t, const SdkVector<ProcessingRange>* ranges) {
  if (rangesMarked_) return;
  rangesMarked_ = true;
  ModuleTable* table = registry_ ? registry_->moduleTable : nullptr;
  if (table && table->IsInitialized() && ranges) table->MarkGroupLeaders(*ranges);
}

}  // namespace QbIoKyr::Core
