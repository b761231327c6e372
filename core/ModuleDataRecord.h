// A module's information record in the module table: its link to the
// module data store and to the module-data callback of the I/O processing
// unit that serves it, one data pointer per data kind and one "supported"
// flag per request kind. A new record is all zero.
#pragma once

#include <cstdint>

#include "core/DataKinds.h"

namespace QbIoKyr {

struct IMotorModule;
struct IModuleDataStore;
class ModuleDataCallback;
class ModuleDataProvider;

inline constexpr uint32_t kRequestKindCount = 14;

class ModuleDataRecord {
 public:
  IMotorModule* module = nullptr;          // set when the module binds its row
  IModuleDataStore* store = nullptr;       // set with the tables
  ModuleDataCallback* callback = nullptr;  // set by the I/O processing unit that serves the module
  void* data[kDataKindCount] = {};         // indexed by kind; filled by the module data store
  uint8_t supported[kRequestKindCount] = {};  // indexed by request kind; set by the module data provider

  // Hands the read of the kind's object to the callback: false without a
  // callback or module, for a kind not marked supported, and for one the
  // module's dictionary has no object of. Defined with the provider.
  bool RequestKind(ModuleDataProvider* provider, uint16_t kind);
  // Hands the read of the terminal's object list to the callback; false
  // without a callback or module.
  bool RequestPresence(ModuleDataProvider* provider);
};
static_assert(sizeof(ModuleDataRecord) == 440);

}  // namespace QbIoKyr
