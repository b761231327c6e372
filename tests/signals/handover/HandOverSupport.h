// Helpers of the hand-over tests: a module that answers the values the
// hand-over reads from plain fields and hands a mover in as the module
// classes do, a track of such modules, and tables whose peak stands where a
// test puts its mover.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/ModuleTable.h"
#include "core/TrackRecords.h"
#include "core/fakes/FakeMotorModule.h"
#include "core/fakes/FakeTrackModel.h"
#include "signals/CurrentTable.h"
#include "signals/EncoderEvaluation.h"
#include "signals/HallSensorEvaluation.h"
#include "signals/HandOver.h"

namespace handovertest {

using namespace QbIoKyr;

// A module of the given length and margins with one evaluation. Its
// hand-in runs the evaluation's neighbour side as operation 102 does (with
// Scaling 1 and Offset 0 in the calibration) and records the position it
// was handed.
class PlacedModule : public coretest::FakeMotorModule {
 public:
  double length = 250.0;
  double lowerMargin = 4.0;
  double upperMargin = 4.0;
  double lengthValue = 0.0;
  double offsetValue = 0.0;
  EncoderEvaluationSetup* encoder = nullptr;
  HallEvaluationSetup* hall = nullptr;
  ModuleHandle* row = nullptr;
  // Off where several tasks hand in at once.
  bool recordHandIns = true;
  std::vector<double> handedIn;

  double GetLength() override { return length; }
  double GetLowerMargin() override { return lowerMargin; }
  double GetUpperMargin() override { return upperMargin; }
  double GetColumn16() override { return lengthValue; }
  double GetOffset() override { return offsetValue; }
  ISensorEvaluation* GetEvaluation() override {
    return encoder ? static_cast<ISensorEvaluation*>(encoder) : static_cast<ISensorEvaluation*>(hall);
  }
  void* GetLink(uint32_t kind) override { return kind == 2 ? row : nullptr; }
  void HandInMover(double position, MoverPositionState* state) override {
    if (recordHandIns) handedIn.push_back(position);
    state->neighbourHandOver = {position, 0.0};
    if (encoder) encoder->EvaluateMoverPosition(this, state);
    if (hall) hall->EvaluateMoverPosition(this, state);
    state->neighbour = state->neighbourHandOver;
  }
  // Operation 34 of the module's family.
  void HandOver(MoverPositionState* state, TrackTopologyInterface* topology) {
    if (encoder) encoder->HandOverMover(this, state, topology);
    if (hall) hall->HandOverMover(this, state, topology);
  }
};

// The modules in track order, open or closed.
inline coretest::FakeTrackTopology TrackOf(std::initializer_list<PlacedModule*> modules, bool closed = false) {
  coretest::FakeTrackTopology topology;
  for (PlacedModule* module : modules) topology.modules.push_back(module);
  topology.closed = closed;
  return topology;
}

// A table of rows at offset + r x step whose column 0 is 1000 - (x - peak)^2
// and whose other columns are 0: against the values (1, 0, ...) the encoder
// search finds exactly peak.
inline SharedPtr<CurrentTable> PeakTable(double peak, uint32_t columns = 32, double step = 0.5,
                                         double offset = -10.0, uint32_t rows = 541) {
  SharedPtr<CurrentTable> table = MakeShared<CurrentTable>(int32_t(columns), step, offset);
  table->ReserveRows(rows);
  for (uint32_t r = 0; r < rows; ++r) {
    SharedPtr<DenseRow> row = MakeShared<DenseRow>(columns);
    const double x = offset + r * step;
    row->AddValue(1000.0 - (x - peak) * (x - peak));
    for (uint32_t c = 1; c < columns; ++c) row->AddValue(0.0);
    row->SetRowWeight(1.0);
    table->AddRow(row);
  }
  return table;
}

// An encoder evaluation in state 2 over corrected values (1, 0, ...), which
// the test's table scores.
struct EncoderOnModule {
  EncoderOnModule() : raw(32, 0), corrected(32, 0.0) {
    evaluation.SetChannelCount(32);
    evaluation.BindImage(raw.data(), raw.data() + 31);
    evaluation.SetCorrectedOutput(corrected.data(), corrected.data() + 31);
    corrected[0] = 1.0;
    module.encoder = &evaluation;
  }
  void Peak(double at) { evaluation.HoldTableAndChain(PeakTable(at), {}); }

  std::vector<int16_t> raw;
  std::vector<double> corrected;
  EncoderEvaluation evaluation;
  PlacedModule module;
};

}  // namespace handovertest
