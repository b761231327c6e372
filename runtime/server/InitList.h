// The init-parameter list a creator hands to INIT->PREOP, as the stand-in's
// own configurable objects take it.
#pragma once

#include "qb/QbInterfaces.h"

namespace qbstandin {

// Writes every entry of the list through the object's SetObjPara, in order,
// and stops at the first refusal. A null list writes nothing; a list whose
// entries leave its stated size answers QB_DEV_INVALIDCONFIG.
QbResult ApplyInitParameterList(IComponentObject& object, const void* initList);

}  // namespace qbstandin
