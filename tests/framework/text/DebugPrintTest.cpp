/*
 * Captures what DebugPrint sends to the system's debug output, through a sink that appends a copy
 * of every text to printed_, and checks the formatting, the length limit and the null format.
 */
#include "framework/text/DebugPrint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qb/QbOsSysControl.h"

namespace QbIoKyr {
namespace {

class DebugPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures nothing and reaches the vector through the context pointer.
    QbStandInSetDebugPrintSink([](void* context, const char* text) {
      static_cast<std::vector<std::string>*>(context)->push_back(text);
    }, &printed_);
  }
  // The sink holds a pointer into this fixture, so it must be removed before printed_ is
  // destroyed.
  void TearDown() override { QbStandInSetDebugPrintSink(nullptr, nullptr); }

  std::vector<std::string> printed_;
};

TEST_F(DebugPrintTest, FormatsWithTheFrameworkFormatter) {
  DebugPrint("Number of static objects exceeds #%i. Destructor at address 0x%p!\n", 128,
             reinterpret_cast<void*>(0x1234));
  ASSERT_EQ(printed_.size(), 1u);
  EXPECT_EQ(printed_[0], "Number of static objects exceeds #128. Destructor at address 0x0000000000001234!\n");
}

TEST_F(DebugPrintTest, CutsALongTextTo1023Characters) {
  const std::string longText(2000, 'x');
  DebugPrint("%s", longText.c_str());
  ASSERT_EQ(printed_.size(), 1u);
  EXPECT_EQ(printed_[0], longText.substr(0, 1023));
}

TEST_F(DebugPrintTest, NullFormatPrintsNothing) {
  DebugPrint(nullptr);
  EXPECT_TRUE(printed_.empty());
}

}  // namespace
}  // namespace QbIoKyr
