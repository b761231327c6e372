// Module objects of any class chosen by type code, and the processing
// core's module table over them: an object registry that lists the test's
// modules and a ModuleTable whose Initialize hands each its row, as the
// processing unit's start-up does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "core/KyrConfigBlock.h"
#include "core/ModuleTable.h"
#include "core/ObjectRegistry.h"
#include "modules/support/ModuleTestSupport.h"

namespace moduletest {

// One module object held by one reference, whatever its class.
class AnyModule {
 public:
  template <typename C>
  static std::unique_ptr<AnyModule> Make() {
    C* object = NewComponentObject<C>();
    if (!object) return nullptr;
    object->AddRef();
    return std::unique_ptr<AnyModule>(new AnyModule(object, object, object));
  }

  ~AnyModule() { object_->Release(); }
  AnyModule(const AnyModule&) = delete;
  AnyModule& operator=(const AnyModule&) = delete;

  IMotorModule* Motor() const { return motor_; }
  IModuleHandle* Handle() const { return handle_; }
  IComponentObject* Object() const { return object_; }
  IMotorModule* operator->() const { return motor_; }

 private:
  AnyModule(IComponentObject* object, IMotorModule* motor, IModuleHandle* handle)
      : object_(object), motor_(motor), handle_(handle) {}

  IComponentObject* object_;
  IMotorModule* motor_;
  IModuleHandle* handle_;
};

// A module of the class of the type code; null for a code without a class.
inline std::unique_ptr<AnyModule> MakeModuleOfCode(uint32_t code) {
  switch (code) {
    case 2: return AnyModule::Make<StandardModule<MT0002_TypeInfo>>();
    case 3: return AnyModule::Make<StandardModule<MT0003_TypeInfo>>();
    case 4: return AnyModule::Make<StandardModule<MT0004_TypeInfo>>();
    case 5: return AnyModule::Make<StandardModule<MT0005_TypeInfo>>();
    case 6: return AnyModule::Make<StandardModule<MT0006_TypeInfo>>();
    case 7: return AnyModule::Make<StandardModule<MT0007_TypeInfo>>();
    case 8: return AnyModule::Make<StandardModule<MT0008_TypeInfo>>();
    case 9: return AnyModule::Make<StandardModule<MT0009_TypeInfo>>();
    case 10: return AnyModule::Make<StandardModule<MT0010_TypeInfo>>();
    case 11: return AnyModule::Make<StandardModule<MT0011_TypeInfo>>();
    case 12: return AnyModule::Make<StandardModule<MT0012_TypeInfo>>();
    case 13: return AnyModule::Make<StandardModule<MT0013_TypeInfo>>();
    case 14: return AnyModule::Make<StandardModule<MT0014_TypeInfo>>();
    case 15: return AnyModule::Make<StandardModule<MT0015_TypeInfo>>();
    case 16: return AnyModule::Make<StandardModule<MT0016_TypeInfo>>();
    case 17: return AnyModule::Make<StandardModule<MT0017_TypeInfo>>();
    case 18: return AnyModule::Make<StandardModule<MT0018_TypeInfo>>();
    case 257: return AnyModule::Make<HallModule<MT0257_TypeInfo>>();
    case 258: return AnyModule::Make<HallModule<MT0258_TypeInfo>>();
    case 259: return AnyModule::Make<HallModule<MT0259_TypeInfo>>();
    case 260: return AnyModule::Make<HallModule<MT0260_TypeInfo>>();
    case 513: return AnyModule::Make<HallModuleNuv<MT0513_TypeInfo>>();
    case 514: return AnyModule::Make<HallModuleNuv<MT0514_TypeInfo>>();
    case 1025: return AnyModule::Make<OnaModule<OnaModule_TypeInfo>>();
    case 1026: return AnyModule::Make<OnaTestModuleLegacy<OnaTestModuleLegacy_TypeInfo>>();
    default: return nullptr;
  }
}

// The module table of a start-up over the given modules, in that order.
class ModuleRows {
 public:
  ModuleRows() { registry.config = &config; }
  explicit ModuleRows(std::initializer_list<IMotorModule*> modules) : ModuleRows() {
    for (IMotorModule* module : modules) registry.AddModule(module);
  }

  // The start-up step: every module gets its row (kind 2).
  void Bind() { table.Initialize(&registry); }
  ModuleHandle& HandleOf(uint32_t row) { return *table.Handle(row); }

  KyrConfigBlock config;
  ObjectRegistry registry;
  ModuleTable table;
};

}  // namespace moduletest
