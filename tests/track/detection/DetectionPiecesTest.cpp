// The pieces of mover detection that stand on their own: the detection
// limits of a mover kind, the assignment list's order and the rotation of
// place states, the hand-over blend and the inputs check's timing.
#include <gtest/gtest.h>

#include "core/fakes/FakeMotorModule.h"
#include "track/HandOverBlender.h"
#include "track/InputsCheck.h"
#include "track/detection/DetectionWorld.h"

namespace detectiontest {
namespace {

TEST(DetectionLimits, KindZeroTakesAConfiguredWidthOfAtLeast35) {
  struct Case {
    uint32_t type;
    double width;
    double window, tolerance, spacing;
  };
  // Rows one and two give the rule for an accepted width w: window w + 5, tolerance 0.2 and
  // spacing w, so 40 gives 45, 0.2 and 40. A width below 35, zero included, is dropped as a whole:
  // 34.9 ends with the same 50, 0.01 and 49 as no width at all.
  const Case cases[] = {
      {0, 40.0, 45.0, 0.2, 40.0},
      {0, 35.0, 40.0, 0.2, 35.0},
      {0, 34.9, 50.0, 0.01, 49.0},
      {0, 0.0, 50.0, 0.01, 49.0},
  };
  for (const Case& c : cases) {
    // A new registry and detection per case keep the limits of one row from carrying over into the
    // next.
    ObjectRegistry registry;
    MoverDetection d(&registry);
    d.SetDetectionWindow(c.type, c.width);
    SCOPED_TRACE(c.width);
    EXPECT_EQ(d.Limits().kind, 0u);
    EXPECT_DOUBLE_EQ(d.Limits().window, c.window);
    EXPECT_DOUBLE_EQ(d.Limits().tolerance, c.tolerance);
    EXPECT_DOUBLE_EQ(d.Limits().width, c.spacing);
    EXPECT_DOUBLE_EQ(*d.GetMoverWidth(), c.spacing);
  }
  // Another kind takes its own limits; the width is ignored.
  ObjectRegistry registry;
  MoverDetection d(&registry);
  d.SetDetectionWindow(2, 40.0);
  const ModuleKindLimits own(2);
  EXPECT_EQ(d.Limits().kind, own.kind);
  EXPECT_DOUBLE_EQ(d.Limits().width, own.width);
  EXPECT_DOUBLE_EQ(d.Limits().tolerance, own.tolerance);
}

class BlendModule final : public coretest::FakeMotorModule {
 public:
  BlendModule(double length, double lower, double upper) : length_(length), lower_(lower), upper_(upper) {}
  double GetLength() override { return length_; }
  double GetLowerMargin() override { return lower_; }
  double GetUpperMargin() override { return upper_; }

 private:
  double length_, lower_, upper_;
};

TEST(HandOverBlender, WeightsRunLinearlyAcrossTheSmallerMargin) {
  BlendModule a(250.0, 9.0, 4.0);
  BlendModule b(250.0, 6.0, 9.0);  // A's upper margin 4 is the smaller
  ModuleHandOverBlender blender;
  // pB is B's reading already in A's coordinates (here B starts where A
  // ends: its own reading plus 250).
  struct Case {
    double pA, pB, expected;
  };
  // Only rows whose two readings differ can show a wrong weight; where pA equals pB every blend
  // gives the same value.
  const Case cases[] = {
      {240.0, 240.0, 240.0},                // well inside A
      {245.999, 246.0, 245.999},            // just before the zone
      {246.0, 246.0, 246.0},                // zone start: A alone
      {250.0, 249.8, 249.9},                // boundary: halves
      {252.0, 252.5, 0.25 * 252.0 + 0.75 * 252.5},
      {254.0, 254.1, 254.1},                // zone end: B alone
      {300.0, 300.0, 300.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(blender.Blend(&a, c.pA, &b, c.pB), c.expected, 1e-9) << c.pA;
}

// Counts the switching calls and lets the test choose the verdict of the channel monitors.
class CheckModule final : public coretest::FakeMotorModule {
 public:
  void EnableEvaluation() override { ++enabled; }
  void DisableEvaluation() override { ++disabled; }
  bool ReportChannelMonitors(ObjectLogger*) override { return good; }
  int enabled = 0, disabled = 0;
  bool good = true;
};

TEST(InputsCheck, EvaluatesAfterTheSettlingTimeForItsDuration) {
  CheckModule m1, m2;
  SdkVector<IMotorModule*> modules;
  modules.PushBack(&m1);
  modules.PushBack(&m2);
  InputsCheck check;
  check.modules.Reserve(2);
  check.Start(modules);
  uint32_t ticks = 0;
  while (!check.done) {
    check.Tick();
    ++ticks;
    if (ticks == 7999) {
      EXPECT_EQ(m1.enabled, 0);
    }
    if (ticks == 8000) {
      EXPECT_EQ(m1.enabled, 1);
    }
    // Ends the test at tick 9001 if done is never set, instead of looping forever.
    ASSERT_LE(ticks, 9000u);
  }
  EXPECT_EQ(ticks, 9000u);
  EXPECT_EQ(check.running, 0);
  EXPECT_EQ(m2.enabled, 1);
  EXPECT_EQ(m1.disabled, 1);
  EXPECT_EQ(m2.disabled, 1);
  EXPECT_TRUE(check.Evaluate(nullptr));
  // The second module fails, so a check that looked only at the first would still pass here.
  m2.good = false;
  EXPECT_FALSE(check.Evaluate(nullptr));
  EXPECT_EQ(check.failed, 1);
}

TEST_F(DetectionWorld, TheListHandsOutMoversInItsOrder) {
  MakeMovers(3);
  // Order 1 walks the list from the front; 0 and 2 both walk it from the back.
  for (uint32_t order : {1u, 0u, 2u}) {
    DetectionList list;
    list.SetOrder(order);
    for (Mover* m : movers) list.PushBack(m);
    std::vector<Core::MoverBase*> handed;
    Core::MoverBase* previous = nullptr;
    // NextInOrder comes before the first Current. Each step moves the old current mover to
    // Previous, which is null on the first step.
    while (list.NextInOrder()) {
      EXPECT_EQ(list.Previous(), previous);
      previous = list.Current();
      handed.push_back(list.Current());
    }
    const std::vector<Core::MoverBase*> forward = {movers[0], movers[1], movers[2]};
    const std::vector<Core::MoverBase*> backward = {movers[2], movers[1], movers[0]};
    EXPECT_EQ(handed, order == 1 ? forward : backward);
    // The walk has run out here; clearing the cursor lets the same list be walked again without
    // refilling it.
    list.ClearCursor();
    EXPECT_EQ(list.Current(), nullptr);
    EXPECT_TRUE(list.NextInOrder());
  }
}

TEST_F(DetectionWorld, RotationMovesPlaceStatesNotMovers) {
  MakeMovers(4);
  SdkVector<Core::MoverBase*> list;
  for (uint32_t i = 0; i < 4; ++i) {
    MoverPositionState s;
    s.currentModuleIndex = 0;
    s.trackPosition = 100.0 * (i + 1);
    s.valid = 1;
    movers[i]->PlaceOnTrack(&topology, s);
    list.PushBack(movers[i]);
  }
  // Reads through movers, not through list, so swapped pointers in the list would go unnoticed
  // here; the last loop of the test checks those.
  auto positions = [&] {
    std::vector<double> p;
    for (Mover* m : movers) p.push_back(m->PositionState()->trackPosition);
    return p;
  };
  // Arguments after the list are first index, count and shift: entry i of the range takes the
  // state of entry (i + shift) % count.
  DetectionList::RotateStates(list, 0, 4, 3);  // count - 1: the first takes the last's state
  EXPECT_EQ(positions(), (std::vector<double>{400, 100, 200, 300}));
  DetectionList::RotateStates(list, 0, 4, 1);
  EXPECT_EQ(positions(), (std::vector<double>{100, 200, 300, 400}));
  // Entries 1 to 3 hold 200, 300, 400; with shift 2 entry 1 takes 400, entry 2 takes 200 and entry
  // 3 takes 300, while entry 0 keeps 100.
  DetectionList::RotateStates(list, 1, 3, 2);  // a sub-range only
  EXPECT_EQ(positions(), (std::vector<double>{100, 400, 200, 300}));
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(list[i], movers[i]);
}

}  // namespace
}  // namespace detectiontest
