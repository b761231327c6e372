// Module-wide state of the coil load model of the simulated I/O modules:
// the cycle frequency it is set for and the smoothing factor of the thermal
// load, whose time constant is 33 s.
#pragma once

namespace QbIoKyr::Core::Simulation {

class CoilLoadModel {
 public:
  static constexpr double kDefaultCycleFrequency = 4000.0;
  static constexpr double kTimeConstantSeconds = 33.0;

  // Static initialiser, run at load: the smoothing factor for the default
  // cycle frequency.
  static void InitialiseDefaults();

  static double CycleFrequency();
  static double SmoothingFactor();
};

}  // namespace QbIoKyr::Core::Simulation
