// What the lifecycle tests share: a stand-in runtime whose event logger
// records the modules' messages, a part and an I/O driver to register with,
// and the module's ids.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/support/ModuleParents.h"
#include "modules/support/ModuleRowSupport.h"
#include "server/Runtime.h"

namespace moduletest {

inline constexpr uint32_t kModuleId = 0x05000001;
inline constexpr uint32_t kPartId = 0x03040001;
inline constexpr uint32_t kDriverId = 0x03010010;
inline constexpr uint32_t kNobodyId = 0x03099999;

// One message as the runtime event logger received it.
struct LoggedEvent {
  uint32_t id;
  std::vector<std::string> arguments;
};

class LifecycleTest : public ModuleTest {
 protected:
  std::vector<LoggedEvent> Events() const {
    std::vector<LoggedEvent> events;
    for (const auto& record : runtime.eventLogger.events.Snapshot()) events.push_back({record.id, record.arguments});
    return events;
  }
  std::vector<uint32_t> EventIds() const {
    std::vector<uint32_t> ids;
    for (const LoggedEvent& event : Events()) ids.push_back(event.id);
    return ids;
  }
  // The module named and numbered, with parentId as its parent.
  static void Configure(IComponentObject* module, uint32_t parentId, const char* name = "Module1") {
    module->SetObjectId(kModuleId);
    module->SetObjectName(name);
    module->SetParentId(parentId);
  }
  QbResult ToPreop(IComponentObject* module) { return module->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr); }
  QbResult ToInit(IComponentObject* module) { return module->SetObjState(QB_STATE_INIT, &runtime.server, nullptr); }

  qbstandin::Runtime runtime;
};

}  // namespace moduletest
