// The interface of the controller core's parameter-set container. It is
// declared here, below the controller core, because the track model's
// control areas look their containers up by it and hand the container
// objects on to the controller core without looking into them; the
// controller core includes this header for its own use of the interface.
//
// Declaration order is slot order (slot 0 first); no virtual destructor.
#pragma once

#include "qb/QbInterfaces.h"

namespace QbIoKyr {

namespace MoverControllerCore::QbCom {
class ParameterSet;
}  // namespace MoverControllerCore::QbCom

// The member sets of a container, one interface per kind (declared with the
// controller core).
struct IGeneralParameterSet;
struct IEncoderParameterSet;
struct IPositionControllerParameterSet;
struct IVelocityControllerParameterSet;
struct IFilterParameterSet;
struct IFeedForwardParameterSet;

inline constexpr QbGuid IID_IParameterSet = QbMakeGuid("{62F93E33-D61B-4A1F-8224-149B24A799C7}");

// The container's interface. Members register here from their own
// INIT->PREOP; the unregistration slots exist for the callers' slot order
// and have no effect.
struct IParameterSet : IBaseInterface {
  virtual QbResult GetObject(MoverControllerCore::QbCom::ParameterSet** out) = 0;                  // 3
  virtual QbResult RegisterFeedForwardParameterSet(IFeedForwardParameterSet* set) = 0;             // 4
  virtual QbResult AddFilterParameterSet(IFilterParameterSet* set) = 0;                            // 5
  virtual QbResult RegisterVelocityControllerParameterSet(IVelocityControllerParameterSet* set) = 0;  // 6
  virtual QbResult RegisterPositionControllerParameterSet(IPositionControllerParameterSet* set) = 0;  // 7
  virtual QbResult RegisterEncoderParameterSet(IEncoderParameterSet* set) = 0;                     // 8
  virtual QbResult RegisterGeneralParameterSet(IGeneralParameterSet* set) = 0;                     // 9
  virtual QbResult UnregisterFeedForwardParameterSet(IFeedForwardParameterSet* set) = 0;           // 10
  virtual QbResult RemoveFilterParameterSet(IFilterParameterSet* set) = 0;                         // 11
  virtual QbResult UnregisterVelocityControllerParameterSet(IVelocityControllerParameterSet* set) = 0;  // 12
  virtual QbResult UnregisterPositionControllerParameterSet(IPositionControllerParameterSet* set) = 0;  // 13
  virtual QbResult UnregisterEncoderParameterSet(IEncoderParameterSet* set) = 0;                   // 14
  virtual QbResult UnregisterGeneralParameterSet(IGeneralParameterSet* set) = 0;                   // 15
};

}  // namespace QbIoKyr
