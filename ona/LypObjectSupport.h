// What the LYP runtime objects share: the identity and object id of an
// interface, and the level of their traces to the object server.
#pragma once

#include <cstdint>

#include "qb/QbInterfaces.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr uint32_t kLypTraceLevel = 0;

// The object's {00000001} interface, without a reference; null when it
// answers none.
IBaseInterface* LypIdentityOf(IBaseInterface* iface);

// The object id of the object behind iface (its IComponentObject), 0 when
// it is no component object.
uint32_t LypObjectIdOf(IBaseInterface* iface);

}  // namespace QbIoKyr::Core::QbCom
