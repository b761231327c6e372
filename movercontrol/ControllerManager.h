// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::ControllerManager":
// the process-wide manager of the controller core. It owns the core's
// shared event logger, through which every controller, parameter set,
// container and group reports, and the controller groups, whose records the
// parameter sets fill.
//
// Everything here runs in the configuration context; the groups' cycles run
// in their tasks and read only the groups.
#pragma once

#include <cstdint>

#include "framework/messages/MessageCounter.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/ObjectBase.h"
#include "framework/util/InterfaceList.h"
#include "framework/util/SharedPtr.h"
#include "framework/util/SharedPtrVector.h"
#include "movercontrol/ControllerGroup.h"
#include "movercontrol/ControllerInterfaces.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_ControllerManager = QbMakeGuid("{2D9A3745-A482-4F70-89D2-EC5CF43FC207}");

class ControllerManager final : public ObjectBase {
 public:
  ControllerManager();
  ~ControllerManager();
  void Destroy(uint32_t flags) override;

  // The module-wide manager with one reference added for the caller, made on
  // first use with the object name "KYR Controller Manager"; null when it
  // cannot be made. True also sets the created-by-factory flag.
  static ControllerManager* GetInstance(bool createdByFactory);

  bool IsCreatedByFactory() const { return createdByFactory_; }
  void SetCreatedByFactory() { createdByFactory_ = true; }

  // The controller core's shared event logger, made on the first call: over
  // the runtime event logger (object 0x01000070) found through `server`,
  // with the core's event map and the manager's message counter. Without a
  // runtime event logger it drops every report. Null only when it cannot be
  // made (out of memory).
  SharedPtr<ObjectLogger> GetEventLogger(IObjectServer* server);

  // Containers: a holder with one reference on the interface, and the
  // container behind it, in registration order. A failing GetObject is
  // answered and only the holder is appended. Unregistration releases the
  // holder and nulls the entry of the first one with the same identity:
  // the lists never shrink.
  QbResult RegisterParameterSet(IParameterSet* container);
  QbResult UnregisterParameterSet(IParameterSet* container);
  const SdkVector<ParameterSet*>& ParameterSets() const { return parameterSets_; }

  // Gives every registered container its parameter-set index (registration
  // order) and appends it to its members' record index lists; resolves the
  // members first. The filter count nF is the largest number of filter sets
  // of one container (at least 1), counted over all containers before any
  // index is given, and the k-th filter set of the container with index i
  // gets filter record index nF x i + k, the index the cycle reads. Reports
  // event 17 with the number of containers; the index count s is that
  // number + 1 (s - 1 is the test index). The members' lists are emptied
  // first, so a second start does not append every index again.
  QbResult AssignParameterSetIndices();
  uint32_t ParameterSetIndexCount() const { return parameterSetIndexCount_; }
  uint8_t FilterCount() const { return filterCount_; }

  // The groups in creation order.
  const SharedPtrVector<ControllerGroup>& Groups() const { return groups_; }
  // Appends a group; false when there is no room.
  bool AppendGroup(const SharedPtr<ControllerGroup>& group);

 private:
  bool createdByFactory_ = false;
  SharedPtr<MessageCounter> messageCounter_;
  SharedPtr<ObjectLogger> eventLogger_;
  InterfaceEntry<IRuntimeEventLogger> runtimeEventLogger_;
  SharedPtrVector<ControllerGroup> groups_;
  InterfaceList<IParameterSet> parameterSetHolders_;
  uint32_t parameterSetIndexCount_ = 0;
  uint8_t filterCount_ = 1;
  SdkVector<ParameterSet*> parameterSets_;
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
