// What the track model uses of the controller core's parameter-set
// container: its interface id and the interface's first own operation,
// which hands out the container object. The full interface (IParameterSet)
// belongs to the controller core, above the track model, so the track model
// declares only this view of it; a test checks that both agree on the id
// and the slot.
#pragma once

#include "qb/QbInterfaces.h"

namespace QbIoKyr {

namespace MoverControllerCore::QbCom {
class ParameterSet;
}  // namespace MoverControllerCore::QbCom

// The id of IParameterSet.
inline constexpr QbGuid kParameterSetInterfaceId = QbMakeGuid("{62F93E33-D61B-4A1F-8224-149B24A799C7}");

// The container object stays opaque to the track model: it is only handed on
// to the controller core.
struct ParameterSetAccess : IBaseInterface {
  virtual QbResult GetObject(MoverControllerCore::QbCom::ParameterSet** out) = 0;  // 3
};

}  // namespace QbIoKyr
