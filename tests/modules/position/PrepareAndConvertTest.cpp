// Operation 98 of a real Ona module over its real evaluation: a mover not
// found keeps the float-maximum mark in its input position (the Ona mover
// system must not take the old position for a found one); a found mover's
// input position is the converted position on the module.
#include <gtest/gtest.h>

#include <vector>

#include "modules/support/ModuleRowSupport.h"
#include "signals/hall/HallTestSupport.h"

namespace {

using namespace QbIoKyr;
using moduletest::ModuleObject;
using moduletest::ModuleRows;
using Ona = Core::QbCom::OnaModule<Core::OnaModule_TypeInfo>;

class PrepareAndConvert : public moduletest::ModuleTest {};

struct PlacedOna {
  PlacedOna() : rows{module.Motor()}, corrected(18, 0.0) {
    ModuleConfigRecord* record = module->GetConfigRecord();
    record->scaling = 2.0;
    record->inverseScaling = 0.5;
    rows.Bind();
  }
  // Family initialisation and the identity step's start: state 4, the
  // table and the corrected values of a mover at x.
  void Run(double x) {
    HallEvaluationSetup* evaluation = module->Evaluation();
    evaluation->Initialize();
    evaluation->StartDecoding(nullptr);
    evaluation->SetCorrectedOutput(corrected.data(), corrected.data() + 17);
    evaluation->HoldTable(halltest::BellTable(18, 1.0, -50.0, 300));
    const std::vector<double> values = halltest::BellSnapshot(18, {x});
    for (uint32_t i = 0; i < 18; ++i) corrected[i] = values[i];
  }
  ModuleObject<Ona> module;
  ModuleRows rows;
  std::vector<double> corrected;
};

TEST_F(PrepareAndConvert, ALostMoverKeepsItsMark) {
  PlacedOna ona;
  // Before family initialisation and in state 1 the mover is not found.
  for (bool initialised : {false, true}) {
    if (initialised) ona.module->Evaluation()->Initialize();
    OnaPositionRecord record{100.0f, kOnaPositionUnknown, 0.0f};
    ona.module->PrepareAndConvert(&record);
    EXPECT_EQ(record.inputPosition, kOnaPositionUnknown) << initialised;
    EXPECT_EQ(record.modulePosition, 50.0f) << initialised;  // MapPosition (100 x 0.5)
  }
}

TEST_F(PrepareAndConvert, AFoundMoverIsConverted) {
  PlacedOna ona;
  ona.Run(60.0);
  OnaPositionRecord record{0.0f, 61.0f, 0.0f};
  ona.module->PrepareAndConvert(&record);
  EXPECT_NEAR(record.modulePosition, 60.0f, 0.1f);
  EXPECT_EQ(record.inputPosition, ona.module->ConvertPosition(record.modulePosition));
  EXPECT_NEAR(record.inputPosition, 120.0f, 0.2f);
  // Off the table: marked, and the mark stays through the conversion.
  record = {0.0f, 500.0f, 0.0f};
  ona.module->PrepareAndConvert(&record);
  EXPECT_EQ(record.inputPosition, kOnaPositionUnknown);
}

}  // namespace
