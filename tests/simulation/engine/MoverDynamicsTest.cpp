// The parameters by MoverType and MagnetPlateType, the curve radius table
// and the mover dynamics as tables over rows of fake movers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "EngineWorld.h"
#include "framework/object/ObjectMemory.h"
#include "qb/AllocationCounter.h"
#include "signals/CompiledCurves.h"
#include "simulation/LoadingSimulation.h"

namespace simtest {
namespace {

using Core::Simulation::CurveRadiusTable;
using Core::Simulation::LoadingSimulation;
using Core::Simulation::SimulationParameterRecord;
using Core::Simulation::SimulationParameters;

// Expected values for one mover type, in the order of the table below. The mass is in kilograms,
// like the loads' masses in the engine. The friction pairs differ between straight and curve,
// while the other values hold for the whole mover.
struct TypeValues {
  uint32_t moverType;
  double mass, inertia, lever, straightFriction, straightViscous, curveFriction, curveViscous;
};
// Types 3 and 7 are absent on purpose: the test uses them as unknown types. Row 1 is the mover
// type EngineWorld takes by default, so its numbers come back as literals in the dynamics tests
// below.
constexpr TypeValues kKnown[] = {{0, 0.79, 1120.02, 33.615, 0.3, 0.000504, 0.78, 0.000624},
                                 {1, 0.414, 371.964, 26.442, 0.7, 0.0006, 1.0, 0.0008},
                                 {2, 0.595, 609.656, 32.615, 0.7, 0.0006, 1.0, 0.0009},
                                 {4, 0.52, 463.877, 30.032, 0.24, 0.000576, 1.26, 0.000912},
                                 {5, 0.664, 648.242, 33.636, 0.204, 0.000564, 0.72, 0.000984}};

TEST(SimulationParametersTest, RecordsByMoverTypeAndMagnetPlateType) {
  // Plate 3 is not in the table and gives a force constant of 0, the case the reciprocal has to
  // survive.
  const std::pair<uint32_t, double> plates[] = {{0, 7.7}, {1, 5.4}, {3, 0.0}, {6263, 16.0}, {8192, 7.0}};
  for (uint32_t moverType : {0u, 1u, 2u, 3u, 4u, 5u, 7u}) {
    for (auto [plate, k] : plates) {
      SCOPED_TRACE(std::to_string(moverType) + "/" + std::to_string(plate));
      EXPECT_EQ(SimulationParameters::ForceConstant(plate), k);
      SimulationParameters p;
      p.Build(moverType, plate);
      const TypeValues* known = nullptr;
      for (const TypeValues& v : kKnown)
        if (v.moverType == moverType) known = &v;
      // An unknown mover type leaves no records and a default mass of 0.35, whatever the plate, so
      // code that looks a record up has to cope with finding none.
      if (!known) {
        EXPECT_EQ(p.records.Count(), 0u);
        EXPECT_EQ(p.moverMass, 0.35);
        EXPECT_EQ(p.moverInertia, 0.0);
        EXPECT_EQ(p.lever, 0.0);
        continue;
      }
      EXPECT_EQ(p.moverType, moverType);
      EXPECT_EQ(p.moverMass, known->mass);
      EXPECT_EQ(p.moverInertia, known->inertia);
      EXPECT_EQ(p.lever, known->lever);
      EXPECT_EQ(p.records.Count(), 5u);
      for (uint32_t type : {2u, 3u, 14u, 4u, 5u}) {
        const bool curve = type == 4 || type == 5;
        const SimulationParameterRecord* r = p.Find(type);
        ASSERT_NE(r, nullptr) << type;
        // Curves get 95 % of the force constant. For plate 0 that is 7.7 * 1000 = 7700 on a
        // straight and 0.95 * 7700 = 7315 on a curve.
        const double force = (curve ? 0.95 * k : k) * 1000.0;
        EXPECT_EQ(r->p[0], 10.0);
        EXPECT_EQ(r->p[1], 0.1);
        EXPECT_EQ(r->p[2], curve ? known->curveFriction : known->straightFriction);
        EXPECT_EQ(r->p[3], curve ? known->curveViscous : known->straightViscous);
        EXPECT_DOUBLE_EQ(r->p[4], force);
        // The last field is the reciprocal of the force. With a constant of 0 it is fixed at 1e-6,
        // so no infinity gets into the currents.
        EXPECT_DOUBLE_EQ(r->p[5], k == 0.0 ? 1e-6 : 1.0 / force);
      }
      EXPECT_EQ(p.Find(7), nullptr);
    }
  }
}

TEST(CurveRadiusTableTest, InterpolatesBetweenWholeMillimetres) {
  const CurveRadiusTable& t = Core::Simulation::DefaultCurveRadiusTable();
  EXPECT_EQ(t.count, 82.0);
  const double max = std::numeric_limits<double>::max();
  // At 0.5 the result is the mean of the first two entries, about 601604.3. From 81.5 on the last
  // radius is held, because there is no further entry to interpolate towards. A negative x gives
  // the largest negative double, and NaN and infinity give the largest positive one.
  const struct {
    double x, radius;
  } cases[] = {{-1.0, -max},
               {0.0, 909090.9396},
               {0.5, (294117.6449 - 909090.9396) * 0.5 + 909090.9396},
               {30.0, 464.4390482},
               {81.5, 132.4207621},
               {82.0, 132.4207621},
               {90.0, 132.4207621},
               {std::nan(""), max},
               {std::numeric_limits<double>::infinity(), max}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(t.Interpolate(c.x), c.radius) << c.x;
}

TEST(MoverDynamicsTest, TheFrictionFormulasMeetAtTheThreshold) {
  EngineWorld world({2}, 1);
  ASSERT_TRUE(world.ok);
  // Up to 10 mm/s the friction is proportional to the speed, so 5 gives 5 * 0.1 * 0.7 = 0.35.
  // Above that it is a constant plus a slope: 500 gives 490 * 0.0006 + 0.7 = 0.994, and -500 gives
  // -0.994.
  for (double v : {10.0, -10.0, 5.0, 500.0, -500.0}) {
    world.Place(0, 0, 100.0, v);
    world.engine.Step();
    const double expected = std::fabs(v) <= 10.0 ? v * 0.1 * 0.7 : (v > 0 ? (v - 10.0) * 0.0006 + 0.7
                                                                              : (10.0 + v) * 0.0006 - 0.7);
    EXPECT_DOUBLE_EQ(world.Current(0), expected) << v;
  }
  world.Place(0, 0, 100.0, 10.0);
  world.engine.Step();
  EXPECT_DOUBLE_EQ(world.Current(0), 0.7);
}

TEST(MoverDynamicsTest, TheEnergyTermOnlyWhileTheEnergyChanges) {
  EngineWorld world({2}, 1);
  ASSERT_TRUE(world.ok);
  // v = 500 mm/s, the set position 0.125 mm past the stored one.
  world.Place(0, 0, 100.0, 500.0, 100.125, 100.0);
  world.engine.Step();
  // 0.414 * 0.5 * 500 * 500 = 51750. The stored energy starts at 0, so the first step sees all of
  // it as change: 51750 / 0.125 / 7700 is about 53.77, added to the friction of 0.994.
  const double energy = 0.414 * 0.5 * 500.0 * 500.0;
  EXPECT_DOUBLE_EQ(world.engine.Mover(0).energy, energy);
  EXPECT_DOUBLE_EQ(world.Current(0), 0.994 + energy / 0.125 / 7700.0);
  // The row is unchanged, so the energy equals the one stored by the step before and the term
  // drops out, although the set position still differs from the held one.
  world.engine.Step();
  EXPECT_DOUBLE_EQ(world.Current(0), 0.994);
  // ds = 0: no stored previous set position, or no change.
  for (auto [set, held] : {std::pair{100.0, 0.0}, std::pair{100.0, 100.0}}) {
    // In the first pass the energy falls from 51750 to 12937.5, so it does change; the missing
    // path increment is what keeps the term out and avoids a division by zero.
    world.Place(0, 0, 100.0, 250.0, set, held);
    world.engine.Step();
    EXPECT_DOUBLE_EQ(world.Current(0), 240.0 * 0.0006 + 0.7);
  }
}

TEST(MoverDynamicsTest, CurveEntriesBlendBetweenTheStraightAndTheCurveRecord) {
  EngineWorld world({4, 5}, 1);
  ASSERT_TRUE(world.ok);
  // The blend runs from 15 to 55 mm, so 30 mm gives (30 - 15) / 40 = 0.375. On an exit the
  // distance counts from the other end: 220 mm mirrors 30 mm on a 250 mm module, so both records
  // must be equal.
  const SimulationParameterRecord onEntry = world.engine.ParameterRecordFor(4, 30.0);
  const SimulationParameterRecord onExit = world.engine.ParameterRecordFor(5, 220.0);
  const double s = 0.375;
  // The last field is the reciprocal of the blended force, 1 / 7555.625, and not a blend of the
  // two reciprocals, which would give another value.
  const double expected[6] = {10.0, 0.1, s * 1.0 + (1 - s) * 0.7, s * 0.0008 + (1 - s) * 0.0006,
                              s * 7315.0 + (1 - s) * 7700.0, 1.0 / (s * 7315.0 + (1 - s) * 7700.0)};
  for (int i = 0; i < 6; ++i) {
    EXPECT_DOUBLE_EQ(onEntry.p[i], expected[i]) << i;
    EXPECT_DOUBLE_EQ(onExit.p[i], expected[i]) << i;
  }
  EXPECT_EQ(world.engine.ParameterRecordFor(4, 15.0).p[2], 0.7);   // straight up to 15 mm
  EXPECT_EQ(world.engine.ParameterRecordFor(4, 60.0).p[2], 1.0);   // the curve's past 55 mm
  EXPECT_EQ(world.engine.ParameterRecordFor(7, 60.0).p[2], 0.7);   // no record: the straight one
  // A NaN position fails every range comparison, and the result has to be the straight record, not
  // a blend full of NaN.
  EXPECT_EQ(world.engine.ParameterRecordFor(4, std::nan("")).p[2], 0.7);
  // Radii by type: straight modules have none worth the name.
  EXPECT_DOUBLE_EQ(world.engine.PathRadius(4, 30.0), 464.4390482);
  EXPECT_DOUBLE_EQ(world.engine.PathRadius(5, 220.0), 464.4390482);
  EXPECT_EQ(world.engine.PathRadius(2, 30.0), CurveRadiusTable::kLargest);
}

TEST(MoverDynamicsTest, AForceConstantOfZeroOrAnUnknownMoverTypeGiveFiniteCurrents) {
  {
    EngineWorld world({4}, 1, 1, 3);  // a plate outside the table: K = 0
    ASSERT_TRUE(world.ok);
    EXPECT_EQ(world.engine.ParameterRecordFor(4, 30.0).p[5], 1e-6);
    world.Place(0, 0, 30.0, 500.0, 10.125, 10.0);
    world.engine.Step();
    EXPECT_TRUE(std::isfinite(world.Current(0)));
    EXPECT_GT(world.Current(0), 0.0);
  }
  {
    // Mover type 3 has no records, so not even friction is applied: the currents are exactly 0
    // although both movers are moving.
    EngineWorld world({4, 2}, 2, 3, 0);  // no records at all
    ASSERT_TRUE(world.ok);
    world.Place(0, 0, 30.0, 500.0, 10.125, 10.0);
    world.Place(1, 1, 30.0, -500.0, 10.125, 10.0);
    world.engine.Step();
    EXPECT_EQ(world.Current(0), 0.0);
    EXPECT_EQ(world.Current(1), 0.0);
  }
  {
    // Positions that are not finite count as straight.
    EngineWorld world({4}, 1);
    ASSERT_TRUE(world.ok);
    world.Place(0, 0, std::nan(""), 500.0, 10.125, 10.0);
    world.engine.Step();
    EXPECT_TRUE(std::isfinite(world.Current(0)));
  }
}

TEST(MoverDynamicsTest, ALoadWithMassAndOffsetOnACurve) {
  EngineWorld world({4}, 1);
  ASSERT_TRUE(world.ok);
  // This load has no parent simulation. It is given its id by hand and passed straight to the
  // engine, which needs the id to match the link in the row.
  LoadingSimulation* load = NewComponentObject<LoadingSimulation>();
  load->AddRef();
  load->SetObjectId(0x03080001);
  const double grams = 1500.0, offset[3] = {1.0, 5.0, 2.0};
  ASSERT_EQ(load->SetObjPara(LoadingSimulation::kPidMass, 8, &grams, 0), QB_OK);
  ASSERT_EQ(load->SetObjPara(LoadingSimulation::kPidOffset, 24, offset, 0), QB_OK);
  world.engine.SetupLoads(&load, 1);
  world.table.SetPid30802DBValue(world.Row(0), 0x03080001);
  const double v = 200.0;
  world.Place(0, 0, 30.0, v);
  world.engine.Step();
  EXPECT_EQ(world.engine.MoverLoadIndex(0), 1u);
  // Of the offset the second component alone enters here, lengthening the lever to 26.442 + 5.0 =
  // 31.442. The angular speed is the path speed divided by the radius at 30 mm, about 0.43.
  const double lever = 26.442, a = lever + 5.0, w = v / 464.4390482;
  // The load counts as a point mass at the lengthened lever and the mover as its own inertia
  // shifted by its lever: about 1482.9 + 661.4 = 2144.3.
  const double J = 1.5 * a * a + (lever * 0.414 * lever + 371.964);
  EXPECT_DOUBLE_EQ(world.engine.Mover(0).energy, (0.414 + 1.5) * 0.5 * v * v + J * 0.5 * w * w);
  // The mass written while bound reaches the running simulation.
  const double lighter = 500.0;
  ASSERT_EQ(load->SetObjPara(LoadingSimulation::kPidMass, 8, &lighter, 0), QB_OK);
  // Neither a set-up nor a mapping request comes between the write and this step; the new mass
  // arrives through the bound record.
  world.engine.Step();
  const double J2 = 0.5 * a * a + (lever * 0.414 * lever + 371.964);
  EXPECT_DOUBLE_EQ(world.engine.Mover(0).energy, (0.414 + 0.5) * 0.5 * v * v + J2 * 0.5 * w * w);
  // The binding is undone before the release, so that the engine and the load do not go on
  // referring to each other once the load is gone.
  world.engine.ForgetLoad(load);
  EXPECT_EQ(load->BoundRecord(), nullptr);
  load->Release();
}

TEST(MoverDynamicsTest, TheModuleCurveUnlessTheDriveHoldsItsOwn) {
  EngineWorld world({2}, 1, 1, 0, true);
  ASSERT_TRUE(world.ok);
  ModuleDrive drive(nullptr, nullptr, nullptr, 0, 1.0f);
  const ModuleSimRecord* record = world.engine.Store().ModuleIoRecord(0);
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(record->moduleCurve);
  const double friction = 240.0 * 0.0006 + 0.7;
  const double x = 125.0;
  const double withCurve = record->moduleCurve->Evaluate(x, friction);
  // Guards the checks below: if the curve left this value unchanged, they could not tell a step
  // with the curve from one without it.
  ASSERT_NE(withCurve, friction);
  // No drive link: no curve; a link without a curve of its own: the
  // module curve; a link with its own: none.
  world.Place(0, 0, x, 250.0);
  world.engine.Step();
  EXPECT_DOUBLE_EQ(world.Current(0), friction);
  // The link is set after a step has already run, so the engine has to look at the module's drive
  // in each step and not just once.
  world.modules[0].drive = &drive;
  world.engine.Step();
  EXPECT_DOUBLE_EQ(world.Current(0), withCurve);
  drive.SetSetValueCurve(CreateModuleCurve(2, 0, 0.0));
  world.engine.Step();
  EXPECT_DOUBLE_EQ(world.Current(0), friction);
  // A mover without a module under it keeps friction and energy.
  world.Place(0, -1, x, 250.0);
  world.engine.Step();
  EXPECT_DOUBLE_EQ(world.Current(0), friction);
}

TEST(MoverDynamicsTest, StepsAllocateNothingTheFirstAndARemappingIncluded) {
  EngineWorld world({2, 4}, 4);
  ASSERT_TRUE(world.ok);
  // Mover 0 stands still and the others move, on a straight and a curve module in turn. The set
  // position is 1 mm past the held one, so the energy term has a path increment to work with.
  for (uint32_t k = 0; k < 4; ++k) world.Place(k, int(k % 2), 20.0 + k, 100.0 * k, 5.0, 4.0);
  EXPECT_TRUE(world.engine.FirstCycle());
  // The scope opens before the first step, so the initial mapping is counted too; step 500 adds a
  // requested one.
  qbstandin::AllocationScope scope;
  for (int i = 0; i < 1000; ++i) {
    if (i == 500) world.engine.RequestMoverMapping();
    world.engine.Step();
  }
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_FALSE(world.engine.MappingRequested());
}

}  // namespace
}  // namespace simtest
