// What a test needs to build motor module objects itself, as the module
// file does at load and start: the module type table and the creators of
// the modules' members from the signal processing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "framework/object/ObjectMemory.h"
#include "modules/ModuleClasses.h"
#include "modules/ModuleMembers.h"
#include "modules/ModuleTypeTable.h"
#include "qb/QbOsSysControl.h"
#include "signals/EncoderEvaluation.h"
#include "signals/HallModuleEvaluation.h"
#include "signals/HallNuvEvaluation.h"
#include "signals/HallSensorEvaluation.h"
#include "signals/ModuleDrive.h"
#include "signals/ModuleMoverListMember.h"
#include "signals/OnaSensorEvaluation.h"

namespace moduletest {

using namespace QbIoKyr;
using namespace QbIoKyr::Core;
using namespace QbIoKyr::Core::QbCom;

inline constexpr ModuleMemberCreators kMemberCreators{
    &ModuleMoverListMember::Create,    &EncoderEvaluation::Create,    &CreateHallSensorEvaluation,
    &OnaSensorEvaluation::Create,      &HallModuleEvaluation::MakeShared, &HallNuvEvaluation::MakeShared,
    &ModuleDrive::LinkOf,              &OnaModuleDrive::LinkOf,           &EvaluateCorrectionCurve,
    nullptr,                           nullptr,
    // The identity step's look-ups: none, it goes on with empty handles.
    nullptr,                           nullptr,                           nullptr};

inline int64_t LiveBlocks() {
  QbMemStats stats{};
  QbStandInGetMemStats(&stats);
  return stats.liveBlocks;
}

// Every test of the fixture finds the type table built and the creators
// installed; the creators go again afterwards.
class ModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ModuleTypeTable::Build(); }
  void SetUp() override { InstallModuleMemberCreators(&kMemberCreators); }
  void TearDown() override { InstallModuleMemberCreators(nullptr); }
};

// A module object of class C made the way the class factory makes it and
// held by one reference, whose release destroys it.
template <typename C>
class ModuleObject {
 public:
  ModuleObject() : object_(NewComponentObject<C>()) {
    if (object_) object_->AddRef();
  }
  ~ModuleObject() {
    if (object_) object_->Release();
  }
  ModuleObject(const ModuleObject&) = delete;
  ModuleObject& operator=(const ModuleObject&) = delete;

  C* operator->() const { return object_; }
  C& operator*() const { return *object_; }
  C* Get() const { return object_; }
  IMotorModule* Motor() const { return object_; }

 private:
  C* object_;
};

}  // namespace moduletest
