// The parents a module registers with in its INIT->PREOP: a small part and
// a small I/O driver, each an object-base object registered at the
// stand-in's object server under its id, answering its version through the
// version parameters and either IPart or the driver's registration. Each
// keeps the modules it accepted with a reference, as the real parent does,
// and counts what is done to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/IoDriverInterfaces.h"
#include "core/TrackModelInterfaces.h"
#include "framework/object/ObjectBase.h"
#include "framework/object/ObjectMemory.h"
#include "framework/util/InterfaceList.h"
#include "modules/ModuleInterfaces.h"
#include "server/ObjectServer.h"

namespace moduletest {

using namespace QbIoKyr;

// Both kinds of parent carry this one class id, so code under test can't tell them apart by class;
// the difference shows only in which interface they answer.
inline const QbGuid kFakeParentClass = QbMakeGuid("{5E0C51D2-7A1B-4C9E-9F3A-2B6D8E4C1A77}");

enum class ParentKind { Part, Driver, Neither };

// One class stands for both parents because both interfaces end in the same Accept and Remove. The
// kind only decides what QueryInterface discloses: a Part refuses the driver's registration, a
// Driver refuses IPart, and Neither answers just the primary ids, which gives a test a parent that
// no module can register with.
class FakeParent final : public ObjectBase, public IPart, public IoDriverRegistration {
 public:
  FakeParent(ParentKind kind, const ObjectVersion& version) : ObjectBase(kFakeParentClass, version), kind_(kind) {}
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }

  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  // The out pointer is cleared before any id is compared, so a refused query leaves null there and
  // never an old value.
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
    if (iid == IID_IPart && kind_ == ParentKind::Part) return AnswerInterface(static_cast<IPart*>(this), out);
    if (iid == IID_IoDriverRegistration && kind_ == ParentKind::Driver)
      return AnswerInterface(static_cast<IoDriverRegistration*>(this), out);
    return QB_DEV_NOIFACE;
  }

  // --- IPart ------------------------------------------------------------------------------
  QbResult GetObject(PartInterface** out) override {
    // Counted even when the caller passes no out pointer. The answer is success with a null
    // object, so a caller has to test the pointer and not just the result.
    ++partLinkCalls;
    if (out) *out = nullptr;
    return QB_OK;
  }
  QbResult GetModule(uint32_t, IModuleHandle**) override { return QB_E_NOTIMPL; }
  QbResult GetModuleCount(uint32_t* out) override {
    // Counts the modules held now, not the attempts; a refused registration doesn't show here.
    if (out) *out = uint32_t(modules.size());
    return QB_OK;
  }
  QbResult FindControlArea(double, IControlArea**) override { return QB_E_NOTIMPL; }
  QbResult AddControlArea(IControlArea*) override { return QB_E_NOTIMPL; }
  QbResult AddModule(IModuleHandle* module) override { return Accept(module); }
  QbResult RemoveControlArea(IControlArea*) override { return QB_E_NOTIMPL; }
  QbResult RemoveModule(IModuleHandle* module) override { return Remove(module); }

  // --- IoDriverRegistration -------------------------------------------------------------------
  QbResult Reserved3() override { return QB_E_POINTER; }
  QbResult Reserved4(void*, void*, void*) override { return QB_E_NOTIMPL; }
  QbResult Reserved5() override { return QB_E_NOTIMPL; }
  QbResult GetRegisteredEntry(uint32_t, IBaseInterface**) override { return QB_E_NOTIMPL; }
  QbResult Reserved7() override { return QB_E_NOTIMPL; }
  QbResult Reserved8() override { return QB_E_NOTIMPL; }
  QbResult RegisterMover(IMover*) override { return QB_E_NOTIMPL; }
  QbResult RegisterModule(IModuleHandle* module) override { return Accept(module); }
  QbResult UnregisterMover(IMover*) override { return QB_E_NOTIMPL; }
  QbResult UnregisterModule(IModuleHandle* module) override { return Remove(module); }
  QbResult Reserved13() override { return QB_E_NOTIMPL; }
  QbResult Reserved14() override { return QB_E_NOTIMPL; }
  QbResult Reserved15() override { return QB_E_NOTIMPL; }
  QbResult TryLockOp() override { return ObjectBase::TryLockOp(); }
  QbResult UnlockOp() override { return ObjectBase::UnlockOp(); }
  QbResult Reserved18() override { return QB_E_NOTIMPL; }
  QbResult Reserved19() override { return QB_E_NOTIMPL; }
  QbResult Reserved20() override { return QB_E_NOTIMPL; }

  // What registration answers; a failure keeps nothing.
  QbResult acceptResult = QB_OK;
  // One entry per accepted call, in order of acceptance. A module registered twice stands here
  // twice.
  std::vector<InterfaceEntry<IModuleHandle>> modules;
  // Attempts, refused ones included: with a failing acceptResult, two calls leave registrations at
  // 2 and modules empty.
  int registrations = 0;
  // Calls, whether or not the module was found.
  int removals = 0;
  int partLinkCalls = 0;

 private:
  // The attempt is counted before the answer is looked at, so a test can see that a refused module
  // did try. A success code other than QB_OK is handed back as it is, and the module is kept.
  QbResult Accept(IModuleHandle* module) {
    ++registrations;
    if (QbFailed(acceptResult)) return acceptResult;
    modules.emplace_back(module, 0);
    return acceptResult;
  }
  // Compares by pointer and drops the first match only, so a module accepted twice needs two
  // removals. It returns straight after the erase, because the iterator is no longer valid then.
  QbResult Remove(IModuleHandle* module) {
    ++removals;
    for (auto it = modules.begin(); it != modules.end(); ++it) {
      if (it->Interface() != module) continue;
      modules.erase(it);
      return QB_OK;
    }
    return QB_DEV_NOTFOUND;
  }

  ParentKind kind_;
};

// One parent at the object server under its id, named, for the life of the
// holder.
class ParentAtServer {
 public:
  // The holder takes its own reference first, and id and name are set before AddObject, so whoever
  // finds the parent at the server finds it complete.
  ParentAtServer(qbstandin::ObjectServer& server, uint32_t id, ParentKind kind,
                 const ObjectVersion& version = kModuleVersion, const char* name = "Part1")
      : server_(server), id_(id), parent_(NewComponentObject<FakeParent>(kind, version)) {
    parent_->AddRef();
    parent_->SetObjectId(id);
    parent_->SetObjectName(name);
    EXPECT_EQ(server_.AddObject(id, static_cast<IComponentObject*>(parent_)), QB_OK);
  }
  // The parent leaves the server first, so no look-up can reach it during the teardown. The list
  // is emptied by hand because someone else may still hold the parent: it would then outlive this
  // holder and keep its modules referenced.
  ~ParentAtServer() {
    server_.RemoveObject(id_);
    parent_->modules.clear();
    parent_->ObjectBase::Release();
  }
  // A copy would remove the id and release the parent a second time.
  ParentAtServer(const ParentAtServer&) = delete;
  ParentAtServer& operator=(const ParentAtServer&) = delete;

  // Lends the pointer without a reference; it is good for as long as the holder lives.
  FakeParent* operator->() const { return parent_; }
  FakeParent& operator*() const { return *parent_; }
  uint32_t Id() const { return id_; }

 private:
  // Used again in the destructor, so the server has to outlive the holder.
  qbstandin::ObjectServer& server_;
  uint32_t id_;
  FakeParent* parent_;
};

}  // namespace moduletest
