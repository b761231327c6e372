#include "core/KyrProcessingUnit.h"

#include "core/ProcessingUnitRegistry.h"
#include "framework/object/ObjectMemory.h"

namespace QbIoKyr {

KyrProcessingUnit::KyrProcessingUnit()
    : DataAreaObjectBase(CLSID_KyrProcessingUnit),
      parameters_(config_, noise_, {&startUpCounter_, &dumpRequest_}) {
  registry_.config = &config_;
  registry_.noise = &noise_;
  noise_.SetDefaults();
  // What may raise comes first: a failed construction leaves nothing
  // registered and nothing made.
  SharedValueTable::Ensure(kSharedValueCount);
  sharedValues_ = SharedValueTable::Get();
  for (uint32_t i = 0; i < kSharedValueCount; ++i) {
    if (double* entry = sharedValues_->Entry(i)) *entry = (i + 1.0) * 0.01;
  }
  MakeNeighbours();
  if (ProcessingUnitRegistry* units = ProcessingUnitRegistry::Get()) {
    units->AddUnit(this);
    registered_ = true;
  }
}

KyrProcessingUnit::~KyrProcessingUnit() {
  // The registry outlives no unit it lists: withdraw before anything goes.
  if (ProcessingUnitRegistry* units = ProcessingUnitRegistry::Get(); units && registered_) units->RemoveUnit(this);
  DestroyNeighbours();
  SharedValueTable::Reset(sharedValues_);
}

void KyrProcessingUnit::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

void KyrProcessingUnit::MakeNeighbours() {
  const NeighbourCreators* creators = InstalledNeighbourCreators();
  if (!creators) return;
  if (creators->createMoverIdDetection) moverIdDetection_ = creators->createMoverIdDetection(&registry_);
  if (creators->createMoverDetection) moverDetection_ = creators->createMoverDetection(&registry_);
  if (moverDetection_) moverDetection_->SetMoverIdDetection(moverIdDetection_);
  if (creators->createTeachingDataFile) teachingFile_ = creators->createTeachingDataFile();
  if (creators->createTeachingProcedure) teaching_ = creators->createTeachingProcedure(teachingFile_, &registry_);
  registry_.teaching = teaching_;
  parameters_.SetNeighbours(moverDetection_, moverIdDetection_, teaching_);
}

void KyrProcessingUnit::DestroyNeighbours() {
  parameters_.SetNeighbours(nullptr, nullptr, nullptr);
  registry_.teaching = nullptr;
  if (teaching_) teaching_->Destroy(kDestroyFreesMemory);
  if (teachingFile_) teachingFile_->Destroy(kDestroyFreesMemory);
  if (moverDetection_) moverDetection_->Destroy(kDestroyFreesMemory);
  if (moverIdDetection_) moverIdDetection_->Destroy(kDestroyFreesMemory);
  teaching_ = nullptr;
  teachingFile_ = nullptr;
  moverDetection_ = nullptr;
  moverIdDetection_ = nullptr;
}

void KyrProcessingUnit::SetLogger(ObjectLogger* logger) {
  logger_ = logger;
  registry_.SetLogger(logger);
  parameters_.SetLogger(logger);
}

QbResult KyrProcessingUnit::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) return ReadDataAreaParameter(*this, pid, size, data);
  const QbResult r = parameters_.Read(State(), pid, size, data);
  if (r != QB_DEV_UNKNOWNPARA) return r;
  return GetVersionPara(pid, size, data);
}

QbResult KyrProcessingUnit::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) return WriteDataAreaParameter(*this, pid, size, data);
  return parameters_.Write(State(), pid, size, data);
}

QbResult KyrProcessingUnit::GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) {
  if (IsDataAreaPid(pid)) return DataAreaParameterPointer(*this, pid, size, out);
  const QbResult r = parameters_.Pointer(State(), pid, size, out);
  if (r != QB_DEV_UNKNOWNPARA) return r;
  return GetVersionParaPtr(pid, size, out);
}

QbResult KyrProcessingUnit::GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                                               uint32_t flags) {
  if (area != kSharedValueArea) return DataAreaObjectBase::GetDataAreaPointer(area, offset, size, out, flags);
  SharedValueTable* table = sharedValues_.Get();
  if (!table || table->Count() == 0) return QB_DEV_NODATAAREA;
  // The offset selects an entry; a size query counts from the offset itself.
  const uint32_t at = size == 0 ? offset : offset - offset % sizeof(double);
  const QbResult r = DataAreaPointer(table->Values(), table->SizeInBytes(), at, size, out, flags);
  return r;
}

}  // namespace QbIoKyr
