// The teaching file number check across the units of the module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UnitFixture.h"
#include "core/fakes/CapturingLogger.h"

namespace coretest {
namespace {

// A unit entry with its own configuration and capturing logger, so the registry's check can be run
// without a processing unit. The registry stores the entry's address, so an entry has to live
// until it is removed or the registry is destroyed.
class FakeEntry final : public ProcessingUnitEntry {
 public:
  // Sets the two fields that the check's cases vary; the rest of the block keeps its defaults. The
  // name is kept as a pointer, so pass a literal or another string that outlives the entry.
  FakeEntry(const char* name, bool enabled, uint32_t number, bool driverOwned)
      : name_(name), driverOwned_(driverOwned) {
    config_.TeachingEnabled = enabled;
    config_.TeachingFileNumber = number;
  }
  void Destroy(uint32_t) override {}
  KyrConfigBlock* GetConfig() override { return &config_; }
  bool IsDriverOwned() override { return driverOwned_; }
  ObjectLogger* GetLogger() override { return &logger; }
  const char* GetName() override { return name_; }
  uint32_t GetObjectId() override { return 0x03010010; }

  CapturingLogger logger;

 private:
  const char* name_;
  bool driverOwned_;
  KyrConfigBlock config_;
};

// One pairing of a calling unit with one other unit, and whether the check must refuse the caller.
struct CheckCase {
  const char* name;
  bool callerEnabled;
  uint32_t callerNumber;
  bool callerDriverOwned;
  bool otherEnabled;
  uint32_t otherNumber;
  bool otherDriverOwned;
  bool refused;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class TeachingFileCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(TeachingFileCheck, ComparesTheRealNumbersOfAllUnits) {
  const CheckCase& c = GetParam();
  ProcessingUnitRegistry::Create();
  ProcessingUnitRegistry* units = ProcessingUnitRegistry::Get();
  FakeEntry caller("Kyr1", c.callerEnabled, c.callerNumber, c.callerDriverOwned);
  FakeEntry other("Kyr2", c.otherEnabled, c.otherNumber, c.otherDriverOwned);
  // Teaching is on here too, but no case uses 999, so a refusal can only come from the other
  // entry.
  FakeEntry unrelated("Kyr3", true, 999, false);
  units->AddUnit(&other);
  // The caller stands between the two others in the list, so the check has to pass over the
  // caller's own equal number.
  units->AddUnit(&caller);
  units->AddUnit(&unrelated);

  const QbResult r = units->CheckTeachingFileNumber(&caller);
  if (c.refused) {
    EXPECT_EQ(r, QB_DEV_INVALIDSTATE);
    ASSERT_EQ(caller.logger.reports.size(), 1u);
    const Report& report = caller.logger.reports[0];
    EXPECT_EQ(report.id, 9050u);
    EXPECT_EQ(report.kind, MessageKind::Error);
    // The report carries the caller's number and the name of the unit that has it too: 5 against 5
    // gives 5 and Kyr2.
    EXPECT_EQ(report.numbers, (std::vector<double>{double(c.callerNumber)}));
    EXPECT_EQ(report.texts, (std::vector<std::string>{"Kyr2"}));
  } else {
    EXPECT_EQ(r, QB_OK);
    EXPECT_TRUE(caller.logger.reports.empty());
  }
  EXPECT_TRUE(other.logger.reports.empty());
  ProcessingUnitRegistry::Destroy();
}

// Number 0 counts as a number like 5, and being driver-owned exempts neither side; only a
// different number or teaching switched off on one side avoids the refusal. The lambda makes the
// case names part of the test names, so they must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, TeachingFileCheck,
    ::testing::Values(
        CheckCase{"SameNumberBothEnabled", true, 5, false, true, 5, false, true},
        CheckCase{"OtherDriverOwned", true, 5, false, true, 5, true, true},
        CheckCase{"CallerDriverOwned", true, 5, true, true, 5, false, true},
        CheckCase{"TwoDriversUnitsWithNumberZero", true, 0, true, true, 0, true, true},
        CheckCase{"OtherTeachingOff", true, 5, false, false, 5, false, false},
        CheckCase{"CallerTeachingOff", false, 5, false, true, 5, false, false},
        CheckCase{"DifferentNumbers", true, 5, false, true, 6, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TeachingFileCheck, ANullCallerAndACallerAlone) {
  ProcessingUnitRegistry::Create();
  ProcessingUnitRegistry* units = ProcessingUnitRegistry::Get();
  EXPECT_EQ(units->CheckTeachingFileNumber(nullptr), QB_E_POINTER);
  FakeEntry alone("Kyr1", true, 0, false);
  units->AddUnit(&alone);
  EXPECT_EQ(units->CheckTeachingFileNumber(&alone), QB_OK);
  units->AddUnit(nullptr);
  units->AddAccess(nullptr);
  EXPECT_EQ(units->Entries().Size(), 1u);
  EXPECT_TRUE(units->Accesses().Empty());
  ProcessingUnitRegistry::Destroy();
  EXPECT_EQ(ProcessingUnitRegistry::Get(), nullptr);
  ProcessingUnitRegistry::Destroy();  // nothing to destroy
}

TEST(TeachingFileCheck, RemovingKeepsTheOthersInOrder) {
  ProcessingUnitRegistry::Create();
  ProcessingUnitRegistry* units = ProcessingUnitRegistry::Get();
  ProcessingUnitRegistry::Create();  // a second start keeps the registry
  EXPECT_EQ(ProcessingUnitRegistry::Get(), units);
  FakeEntry a("A", true, 1, false), b("B", true, 2, false), c("C", true, 3, false);
  for (FakeEntry* e : {&a, &b, &c}) units->AddUnit(e);
  // Only distinct addresses are needed here: a FakeEntry is no ProcessingUnitAccess, so nothing
  // may be called through these pointers.
  auto* accessA = reinterpret_cast<ProcessingUnitAccess*>(&a);
  auto* accessB = reinterpret_cast<ProcessingUnitAccess*>(&b);
  units->AddAccess(accessA);
  units->AddAccess(accessB);
  units->RemoveUnit(&b);
  units->RemoveAccess(accessA);
  ASSERT_EQ(units->Entries().Size(), 2u);
  EXPECT_EQ(units->Entries()[0], &a);
  EXPECT_EQ(units->Entries()[1], &c);
  ASSERT_EQ(units->Accesses().Size(), 1u);
  EXPECT_EQ(units->Accesses()[0], accessB);
  units->RemoveUnit(&b);  // not listed: nothing changes
  EXPECT_EQ(units->Entries().Size(), 2u);
  ProcessingUnitRegistry::Destroy();
}

using DestroyedUnits = UnitTest;

TEST_F(DestroyedUnits, ADestroyedUnitIsNeitherVisitedNorCounted) {
  KyrProcessingUnit* a = MakeUnit("KyrA");
  KyrProcessingUnit* b = MakeUnit("KyrB");
  // Both units get the same number; TeachingEnabled is left as the constructor set it, and the
  // refusal below relies on it being on.
  a->GetConfig()->TeachingFileNumber = 4;
  b->GetConfig()->TeachingFileNumber = 4;
  CapturingLogger logger;
  b->SetLogger(&logger);
  ProcessingUnitRegistry* units = ProcessingUnitRegistry::Get();
  EXPECT_EQ(units->CheckTeachingFileNumber(b), QB_DEV_INVALIDSTATE);
  ASSERT_EQ(logger.reports.size(), 1u);
  EXPECT_EQ(logger.reports[0].texts[0], "KyrA");

  a->Release();  // its memory is gone; the check must not look at it
  EXPECT_EQ(units->CheckTeachingFileNumber(b), QB_OK);
  EXPECT_EQ(logger.reports.size(), 1u);
  b->Release();
}

}  // namespace
}  // namespace coretest
