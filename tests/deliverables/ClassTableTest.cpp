// Both module files hand out their class tables: every class id and name in
// table order, registered at the object server at Init; the end of the
// enumeration; the known-class answer; unknown class ids.
#include <gtest/gtest.h>

#include "ExpectedClasses.h"
#include "LoadedModuleFixture.h"

namespace deliverabletest {
namespace {

// One test parameter: a module file and the table it is expected to hand out. The table is only
// pointed to, so it has to outlive the tests.
struct ModuleCase {
  const char* file;
  const ExpectedClass* classes;
  uint32_t count;
};

// GoogleTest finds this overload by argument type and prints the file name for a parameter instead
// of its raw bytes.
void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.file; }

class ClassTableTest : public ::testing::TestWithParam<ModuleCase> {
 protected:
  void SetUp() override { module.Load(); }
  // GetParam is already valid while the fixture is being constructed, so the file name can be
  // passed here; loading follows in SetUp.
  LoadedModule module{GetParam().file};
};

TEST_P(ClassTableTest, RegisteredClassesAreTheTableInOrder) {
  const ModuleCase& c = GetParam();
  const auto& classes = module.Module()->Classes();
  // A wrong size has to stop the test, because the loop below indexes the registered classes up to
  // the expected count.
  ASSERT_EQ(classes.size(), c.count);
  for (uint32_t i = 0; i < c.count; ++i) {
    EXPECT_EQ(classes[i].clsid, c.classes[i].classId) << "row " << i;
    EXPECT_EQ(classes[i].name, c.classes[i].name) << "row " << i;
  }
}

TEST_P(ClassTableTest, EnumerationEndsBehindTheLastRow) {
  const ModuleCase& c = GetParam();
  IClassFactory* factory = module.Factory(c.classes[0].classId);
  ASSERT_NE(factory, nullptr);
  // A successful call moves the index on, so the id just returned belongs to row index - 1. At the
  // end the index equals the row count and stays there.
  uint32_t index = 0;
  QbGuid clsid{};
  while (factory->EnumClassId(&index, &clsid) == QB_OK) EXPECT_EQ(clsid, c.classes[index - 1].classId);
  EXPECT_EQ(index, c.count);
  // A recognisable id is put in first, so that any write by the call behind the last row would
  // show.
  const QbGuid untouched = QbRuntimeGuid(0x7E57);
  clsid = untouched;
  EXPECT_EQ(factory->EnumClassId(&index, &clsid), QB_S_IGNORED);
  EXPECT_EQ(index, c.count);
  EXPECT_EQ(clsid, untouched);
}

TEST_P(ClassTableTest, KnownAndUnknownClasses) {
  const ModuleCase& c = GetParam();
  IClassFactory* factory = module.Factory(c.classes[0].classId);
  ASSERT_NE(factory, nullptr);
  void* out = nullptr;
  ASSERT_EQ(factory->QueryInterface(IID_IClassFactoryEx, &out), QB_OK);
  auto* extended = static_cast<IClassFactoryEx*>(out);
  // The known-class answer is a failure, so this path creates nothing.
  out = nullptr;
  EXPECT_EQ(extended->CreateInstance(c.classes[0].classId, IID_IComponentObject, &out), QB_DEV_KNOWNCLASS);
  EXPECT_EQ(out, nullptr);
  const QbGuid unknown = QbRuntimeGuid(0x7E57);
  EXPECT_EQ(extended->CreateInstance(unknown, IID_IComponentObject, &out), QB_DEV_UNKNOWNCLASS);
  extended->Release();

  const char* name = nullptr;
  EXPECT_EQ(factory->GetClassName(unknown, &name), QB_DEV_UNKNOWNCLASS);
  EXPECT_EQ(factory->CreateInstance(unknown, IID_IComponentObject, &out), QB_DEV_UNKNOWNCLASS);
  // The class id is valid here, so the missing output pointer is the only possible cause of the
  // error.
  EXPECT_EQ(factory->GetClassName(c.classes[0].classId, nullptr), QB_E_POINTER);
  EXPECT_EQ(factory->CreateInstance(c.classes[0].classId, IID_IComponentObject, nullptr), QB_E_POINTER);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, ClassTableTest,
    ::testing::Values(ModuleCase{"QbIoKyr.qmx", kQbIoKyrClasses,
                                 sizeof kQbIoKyrClasses / sizeof kQbIoKyrClasses[0]},
                      ModuleCase{"QbServolin.qmx", kQbServolinClasses,
                                 sizeof kQbServolinClasses / sizeof kQbServolinClasses[0]}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in these names, so the part from
      // the dot on is cut: "QbIoKyr.qmx" becomes "QbIoKyr".
      return std::string(info.param.file).substr(0, std::string(info.param.file).find('.'));
    });

}  // namespace
}  // namespace deliverabletest
