#include "simulation/CoilLoadModel.h"

#include <cmath>

namespace QbIoKyr::Core::Simulation {

namespace {
// Set at load and by the simulation's set-up, both in the configuration
// context before any cycle reads them.
constinit double g_cycleFrequency = CoilLoadModel::kDefaultCycleFrequency;
constinit double g_smoothingFactor = 0.0;
}  // namespace

void CoilLoadModel::InitialiseDefaults() {
  g_cycleFrequency = kDefaultCycleFrequency;
  g_smoothingFactor = std::exp(-1.0 / (kTimeConstantSeconds * kDefaultCycleFrequency));
}

double CoilLoadModel::CycleFrequency() { return g_cycleFrequency; }
double CoilLoadModel::SmoothingFactor() { return g_smoothingFactor; }

}  // namespace QbIoKyr::Core::Simulation
