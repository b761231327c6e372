// Settings of mover placement without module sensors (operating modes 1 and
// 2): where the mover detection places the movers, the jitter the tracking
// step adds, how mover-ID detection makes up ids, and the random generator
// they all draw from. One record per processing unit; written through the
// unit's parameters at any time and read whenever a placement or a jitter
// is computed.
#pragma once

#include <cstdint>

#include "framework/util/Random.h"

namespace QbIoKyr {

class NoiseRecord {
 public:
  double Spacing = 0.0;                // 0x308022E: from one placed mover to the next
  double StartPosition = 0.0;          // 0x308022D: of the first mover on the first part
  double JitterRange = 0.0;            // 0x3080231: peak-to-peak
  double SpacingNoise = 0.0;           // 0x3080232: bound of the noise on spacing and start
  uint32_t Seed = 0;                   // 0x3080280
  uint8_t Shortcut = 0;                // 0x3080282: no frozen supervision, teaching counts as ready
  uint8_t JitterEnabled = 0;           // 0x308022F
  uint8_t PlacementNoiseEnabled = 0;   // 0x3080285
  uint32_t IdGenerationMode = 1;       // 0x308027D: 0 random, 1 simulated ids, 2 fixed order
  uint32_t PlacementMode = 0;          // 0x3080230: 0 even, 2 random spacing, else configured
  Random Generator;                    // its fixed flag is parameter 0x308027F

  // A made record has every value 0 (id generation 1) and a generator that
  // would restart from seed 0; the owner applies the defaults next.
  NoiseRecord() {
    Generator.fixed = 1;
    Generator.seed = 0;
  }

  // The placement defaults, and a generator drawing fresh seeds from the
  // tick count.
  void SetDefaults() {
    Spacing = 60.0;
    StartPosition = 40.0;
    JitterRange = 0.02;
    SpacingNoise = 10.0;
    Seed = 0;
    Shortcut = 0;
    JitterEnabled = 1;
    PlacementNoiseEnabled = 1;
    IdGenerationMode = 1;
    PlacementMode = 0;
    Generator.seed = Seed;
    Generator.fixed = 0;
    Generator.Reseed();
  }

  // Parameter 0x3080280: the seed, also as the generator's last seed.
  void SetSeed(uint32_t seed) {
    Seed = seed;
    Generator.seed = seed;
  }

  // Parameter 0x308027F: with the flag set the generator restarts from the
  // record's seed, so a run repeats; clear, it draws a new seed.
  void SetFixedSeed(uint32_t fixed) {
    Generator.fixed = fixed;
    Generator.seed = Seed;
    Generator.Reseed();
  }

  // The reseed of the start-up in operating modes 1 and 2.
  void Reseed() { Generator.Reseed(); }

  // The distance to the next placed mover: the spacing plus a one-sided
  // noise up to the spacing noise.
  double SampleSpacing() {
    return PlacementNoiseEnabled ? Spacing + Generator.NextInRange(0.0, SpacingNoise) : Spacing;
  }
  // Where the first placed mover stands on the first part.
  double SampleStart() {
    return PlacementNoiseEnabled ? StartPosition + Generator.NextInRange(0.0, SpacingNoise) : StartPosition;
  }
  // The jitter of one tracking step, symmetric around 0.
  double SampleSymmetric() {
    return JitterEnabled ? Generator.NextInRange(-JitterRange / 2.0, JitterRange / 2.0) : 0.0;
  }
  // Takes the other record's settings; the seed and the generator stay.
  // The tracking steps of every line read the jitter settings meanwhile, so
  // only a value that differs is written: restoring a saved record after a
  // placement touches nothing the lines read.
  void Assign(const NoiseRecord& other) {
    CopyIfDiffers(Spacing, other.Spacing);
    CopyIfDiffers(StartPosition, other.StartPosition);
    CopyIfDiffers(JitterRange, other.JitterRange);
    CopyIfDiffers(SpacingNoise, other.SpacingNoise);
    CopyIfDiffers(Shortcut, other.Shortcut);
    CopyIfDiffers(JitterEnabled, other.JitterEnabled);
    CopyIfDiffers(PlacementNoiseEnabled, other.PlacementNoiseEnabled);
    CopyIfDiffers(IdGenerationMode, other.IdGenerationMode);
    CopyIfDiffers(PlacementMode, other.PlacementMode);
  }

  uint32_t LastSeed() const { return Generator.seed; }
  uint32_t FixedSeed() const { return Generator.fixed; }

 private:
  template <typename T>
  static void CopyIfDiffers(T& to, const T& from) {
    if (to != from) to = from;
  }
};
static_assert(sizeof(NoiseRecord) == 64);

}  // namespace QbIoKyr
