// What mover-ID detection does differently by mode: how a measured answer
// becomes an id, how ids are made up when nothing can measure, when the
// result is known early and whether the ids found make a valid result.
// The detection embeds one object of each strategy and points at the one of
// its mode.
#pragma once

#include <cstdint>

#include "core/NeighbourInterfaces.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/util/SdkVector.h"

namespace QbIoKyr {

class MoverIdDetection;
class NoiseRecord;

// Id characters.
inline constexpr uint32_t kIdNone = 0;
inline constexpr uint32_t kIdMover1 = '1';
inline constexpr uint32_t kIdOther = '-';
inline constexpr uint32_t kIdLetterA = 'A';
inline constexpr uint32_t kIdLetterB = 'B';

// Ways of making up ids (the placement settings' id-generation mode).
inline constexpr uint32_t kGenerateRandom = 0;
inline constexpr uint32_t kGenerateSimulated = 1;
inline constexpr uint32_t kGenerateFixedOrder = 2;

struct IdDetectionStrategy {
  virtual void Destroy(uint32_t flags) = 0;                                   // 0
  virtual MoverIdDetection* GetOwner() = 0;                                   // 1
  virtual void SetOwner(MoverIdDetection* detection) = 0;                     // 2
  virtual ObjectLogger* GetLogger() = 0;                                      // 3
  // Null selects the strategy's own null logger.
  virtual void SetLogger(ObjectLogger* logger) = 0;                           // 4
  virtual NoiseRecord* GetGenerationSettings() = 0;                           // 5
  virtual void SetGenerationSettings(NoiseRecord* settings) = 0;              // 6
  virtual void Attach(MoverIdDetection* detection, ObjectLogger* logger) = 0;  // 7
  // A measured answer: the id of a mover with or without the special plate.
  virtual uint32_t MapResult(bool plateFound) = 0;                            // 8
  // A made-up id for the owner's generation mover.
  virtual uint32_t GenerateResult() = 0;                                      // 9
  // Before a start: counters cleared; false refuses the start.
  virtual bool Prepare() = 0;                                                 // 10
  // After all movers: whether the ids found make a valid result.
  virtual bool Evaluate() = 0;                                                // 11
  // While measuring: whether the result is already known.
  virtual bool EarlyResult() = 0;                                             // 12
};

// Owner, logger and generation settings, which every strategy keeps alike.
class IdDetectionStrategyBase : public IdDetectionStrategy {
 public:
  void Destroy(uint32_t) override {}
  MoverIdDetection* GetOwner() override { return owner_; }
  void SetOwner(MoverIdDetection* detection) override { owner_ = detection; }
  ObjectLogger* GetLogger() override { return logger_; }
  void SetLogger(ObjectLogger* logger) override { logger_ = logger ? logger : &nullLogger_; }
  NoiseRecord* GetGenerationSettings() override { return settings_; }
  void SetGenerationSettings(NoiseRecord* settings) override { settings_ = settings; }
  void Attach(MoverIdDetection* detection, ObjectLogger* logger) override {
    SetOwner(detection);
    SetLogger(logger);
  }

 protected:
  IdDetectionStrategyBase() = default;
  ~IdDetectionStrategyBase() = default;
  // The id-generation mode of the settings; without settings none applies.
  uint32_t GenerationMode() const;
  // The next 15-bit draw of the settings' generator (0 without settings).
  uint32_t Draw() const;
  // The simulated id of the owner's generation mover (0 without one).
  uint32_t SimulatedId() const;
  uint32_t OwnerMoverCount() const;

  MoverIdDetection* owner_ = nullptr;
  NullObjectLogger nullLogger_;
  ObjectLogger* logger_ = &nullLogger_;
  NoiseRecord* settings_ = nullptr;
};

// Mode "Standard": the detection is switched off.
class MoverIdDetectionStandard final : public IdDetectionStrategyBase {
 public:
  uint32_t MapResult(bool) override { return kIdNone; }
  uint32_t GenerateResult() override { return kIdNone; }
  bool Prepare() override;
  bool Evaluate() override { return false; }
  bool EarlyResult() override { return false; }
};

// Mode "Mover1": exactly one mover carries the special plate.
class MoverIdDetectionMover1 final : public IdDetectionStrategyBase {
 public:
  uint32_t MapResult(bool plateFound) override;
  uint32_t GenerateResult() override;
  bool Prepare() override;
  bool Evaluate() override;
  bool EarlyResult() override;

  uint32_t Count1() const { return count1_; }
  uint32_t Count0() const { return count0_; }
  uint32_t MoverCount() const { return movers_; }

 private:
  uint32_t count1_ = 0;  // movers given "1"
  uint32_t count0_ = 0;  // movers given none
  uint32_t movers_ = 0;
};

// Mode "MultipleMover1": a configured number of movers carries the first
// id, the rest the second ("1" and "-", or "A" and "B").
class MoverIdDetectionMultipleMover1 final : public IdDetectionStrategyBase {
 public:
  uint32_t MapResult(bool plateFound) override;
  uint32_t GenerateResult() override;
  bool Prepare() override;
  bool Evaluate() override;
  bool EarlyResult() override;

  uint32_t Id1() const { return id1_; }
  uint32_t Id2() const { return id2_; }
  bool Letters() const { return letters_ != 0; }
  uint32_t MoverCount() const { return movers_; }
  uint32_t Expected1() const { return expected1_; }
  uint32_t Expected2() const { return expected2_; }
  uint32_t ExpectedTotal() const { return expectedTotal_; }
  uint32_t Count1() const { return count1_; }
  uint32_t Count2() const { return count2_; }

 private:
  // Reads the notation and the counts of the expected ids.
  bool ReadExpected(const SdkVector<ExpectedMoverId>& expected);
  uint32_t GenerateRandom();

  uint32_t id1_ = kIdMover1;
  uint32_t id2_ = kIdOther;
  uint8_t letters_ = 0;
  uint32_t movers_ = 0;
  uint32_t expected1_ = 0;
  uint32_t expected2_ = 0;
  uint32_t expectedTotal_ = 0;
  uint32_t count1_ = 0;
  uint32_t count2_ = 0;
};

}  // namespace QbIoKyr
