// The runtime class "QbIoKyr!QbIoKyr::Core::IoProcessingUnit": the module
// side of one processing line. The Repository creates one as "IOPU" when a
// line gets its first module; the line adds its modules and calls the
// unit's cycle steps.
//
// This is the unit as it runs without module I/O, whatever the operating
// mode: it keeps the line's modules and their parts, lets the modules file
// their data areas in its process image registry, needs its object registry
// to enter SAFEOP, marks the group leaders of its ranges in its first input
// call and writes no output (its modules never report ready). Building the
// image providers, linking the terminals, waiting for EtherCAT, the module
// passes and the module data requests of hardware and simulation are not
// built yet.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/ProcessImageRegistry.h"
#include "core/ProcessingLineInterfaces.h"
#include "core/ProcessingRange.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/util/SdkVector.h"
#include "modules/ModuleInterfaces.h"

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_IoProcessingUnit = QbMakeGuid("{3947F3DB-EF45-4B43-8C7D-94F8BB3E861E}");

class IoProcessingUnit final : public DataAreaObjectBase,
                               public IIoProcessingUnitHandle,
                               public IoProcessingInterface {
 public:
  // What a module answers as its part.
  using ModulePart = std::remove_pointer_t<decltype(std::declval<IMotorModule&>().GetPart())>;

  IoProcessingUnit();
  ~IoProcessingUnit();
  // Also the interface's destroy slot.
  void Destroy(uint32_t flags) override;

  // --- IBaseInterface, shared by the primary interface and the handle
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  // The primary ids, IIoProcessingUnitHandle, IParameterPointer and IAdiImage.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return ObjectBase::Release(); }

  // --- IIoProcessingUnitHandle
  IoProcessingInterface* GetProcessingInterface() override { return this; }
  QbResult TryLockOp() override { return ObjectBase::TryLockOp(); }
  QbResult UnlockOp() override { return ObjectBase::UnlockOp(); }

  // --- IoProcessingInterface
  ProcessImageRegistry* GetProcessImageRegistry() override { return &imageRegistry_; }
  bool AreModulesReady() override { return modulesReady_; }
  ObjectLogger* GetLogger() override { return logger_; }
  void SetLogger(ObjectLogger* logger) override { logger_ = logger ? logger : &nullLogger_; }
  SdkVector<IMotorModule*>* GetModuleList() override { return &modules_; }
  ObjectRegistry* GetRegistry() override { return registry_; }
  void SetRegistry(ObjectRegistry* registry) override { registry_ = registry; }
  ProcessingLineInterface* GetLine() override { return line_; }
  // Keeps the line; the unit's id becomes the line's index + 1.
  void SetLine(ProcessingLineInterface* line) override;
  // Gives the module the line's index, lets it register its data areas and
  // files it and (once) its part.
  void AddModule(IMotorModule* module) override;
  // Empties the module's entry; false when it is not in the list.
  bool RemoveModule(IMotorModule* module) override;
  // The first call marks the group leaders of the ranges; later calls do nothing.
  void CycleInput(uint16_t taskOrdinal, const SdkVector<ProcessingRange>* ranges) override;
  void CycleOutput(uint16_t, const SdkVector<ProcessingRange>*) override {}
  // Without module I/O there are no providers to decide on and no devices
  // to group the rows by: 0, and true at once.
  QbResult DecideProviderModes(SdkVector<IoProcessingInterface*>*) override { return QB_OK; }
  bool GroupModulesWhenReady(SdkVector<IoProcessingInterface*>*) override { return true; }
  // The lists and the image registry start empty; the next start-up's
  // table gets its group leaders marked again.
  void ClearModules() override;

  // The object base's INIT->PREOP; the image registry then has the server.
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  // PREOP->SAFEOP needs the registry (else 0x98110712).
  QbResult SetObjStatePS(const void* initList) override;
  // The object base's PREOP->INIT; the image registry lets the server go too.
  QbResult SetObjStatePI() override;

  uint32_t Id() const { return id_; }
  const SdkVector<ModulePart*>& Parts() const { return parts_; }
  bool RangesMarked() const { return rangesMarked_; }

 private:
  uint32_t id_ = 0;
  ObjectRegistry* registry_ = nullptr;
  NullObjectLogger nullLogger_;
  ObjectLogger* logger_ = &nullLogger_;
  ProcessingLineInterface* line_ = nullptr;
  SdkVector<IMotorModule*> modules_;
  SdkVector<ModulePart*> parts_;
  ProcessImageRegistry imageRegistry_;
  bool modulesReady_ = false;
  bool rangesMarked_ = false;
  ParameterPointerAdapter<IoProcessingUnit> parameterPointer_{*this};
  AdiImageAdapter<IoProcessingUnit> adiImage_{*this};
};

}  // namespace QbIoKyr::Core
