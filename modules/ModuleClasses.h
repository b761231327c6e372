// The motor module classes: one class per module type code, each a class
// template over an empty type-info tag that names the module type, built in
// layers (every class: MotorModuleBase, EncoderModule<T>; then the
// drive layer DriveModule<T> and a final class, or a newer-generation final
// class directly over the encoder layer):
//
//   StandardModule<T>       codes 2-18 (16 and 17 with their LYP areas)
//   HallModule<T>           codes 257-260
//   HallModuleNuv<T>        codes 513 and 514
//   OnaModule<T>            code 1025
//   OnaTestModuleLegacy<T>  code 1026
//
// The type constants are bound to each tag at compile time through
// ModuleTypeIdentity (modules/ModuleTypeInfo.h). The class factory creates
// the classes with CreateComponent; the members that the signal processing
// implements come from the creators the module file installs.
#pragma once

#include "modules/HallModule.h"
#include "modules/ModuleTypeInfo.h"
#include "modules/OnaModule.h"
#include "modules/StandardModule.h"
