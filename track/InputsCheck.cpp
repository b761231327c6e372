/*
 * Counts cycles to switch the modules' evaluation on and off again, then gathers their verdicts;
 * Start comes first, as it resets the count and fills the list.
 */
#include "track/InputsCheck.h"

#include "modules/ModuleInterfaces.h"

namespace QbIoKyr {

void InputsCheck::Start(const SdkVector<IMotorModule*>& collected) {
  running = 1;
  done = 0;
  failed = 0;
  count = 0;
  modules.Clear();
  for (IMotorModule* module : collected) modules.PushBack(module);
}

void InputsCheck::Tick() {
  ++count;
  // With the defaults, tick 8000 enables the evaluation and tick 9000 disables it and sets done.
  if (count == enableCount) {
    for (IMotorModule* module : modules)
      if (module) module->EnableEvaluation();
  } else if (count >= enableCount + duration) {
    running = 0;
    done = 1;
    for (IMotorModule* module : modules)
      if (module) module->DisableEvaluation();
  }
}

bool InputsCheck::Evaluate(ObjectLogger* logger) {
  // There is no early exit, so the remaining modules still report after one has failed.
  for (IMotorModule* module : modules)
    if (module && !module->ReportChannelMonitors(logger)) failed = 1;
  return failed == 0;
}

}  // namespace QbIoKyr
