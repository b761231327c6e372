// A unit on two lines for the tests of its ADS server over the stand-in
// router: tasks 0 and 1, one part with a module on each task, and a mover
// on the first.
#pragma once

#include <gtest/gtest.h>

#include "core/fakes/UnitPlant.h"

namespace coretest {

class TwoLineUnit : public UnitPlant {
 protected:
  void TwoLines() {
    ASSERT_NE(AddTask(0), nullptr);
    ASSERT_NE(AddTask(1), nullptr);
    PlantPart& part = AddPart();
    AddModule(part, 1, PlantTask(0));
    AddModule(part, 2, PlantTask(1));
    AddMover(PlantTask(0));
  }
};

}  // namespace coretest
