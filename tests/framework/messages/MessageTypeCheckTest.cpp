// The type-string checker, and every report site of the code base against
// its catalogue text.
#include <gtest/gtest.h>

#include "framework/messages/MessageCatalogue.h"
#include "framework/messages/MessageTypeCheck.h"
#include "framework/messages/ReportSites.h"

namespace msgtest {
namespace {

using namespace QbIoKyr;

struct FitCase {
  const char* text;
  const char* types;
  bool fits;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << '"' << c.text << "\" with \"" << c.types << '"'; }

class TypesFitText : public ::testing::TestWithParam<FitCase> {};

TEST_P(TypesFitText, Decides) {
  EXPECT_EQ(MessageTypesFitText(GetParam().text, GetParam().types), GetParam().fits);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypesFitText,
    ::testing::Values(
        FitCase{"Path is closed.", "", true},
        FitCase{"Path is closed.", "%u", false},                 // an argument nobody takes
        FitCase{"Expected = %u, Detected = %u", "%u%u", true},
        FitCase{"Expected = %u, Detected = %u", "%u", false},    // would read a third of nothing
        FitCase{"Expected = %u, Detected = %u", "%s%s", false},  // numbers printed from pointers
        FitCase{"Could not register by %s.", "%u", false},       // a number read as a pointer
        FitCase{"Mover %i at %i mm.", "%d%d", true},
        FitCase{"(0x%08x) and 0x%08X", "%X%u", true},            // any 32-bit integer fits
        FitCase{"DEBUG-MSG: '%s', '%f', '%f', '%f'", "%s%f%f%f", true},
        FitCase{"%5.2f and %-10s and %c", "%f%s%u", true},
        FitCase{"%f", "%u", false},
        FitCase{"%*d", "%d%d", true},                            // the width takes one too
        FitCase{"%.*s", "%s", false},
        FitCase{"100%% done", "", true},
        FitCase{"%lld", "%d", false},                            // 64-bit reads
        FitCase{"%Iu", "%u", false},
        FitCase{"%ws", "%s", false},                             // UTF-16 text
        FitCase{"%p", "%X", false},
        FitCase{"%n", "%u", false},
        FitCase{"%q", "%u", false},
        FitCase{"ends in %", "", false},
        FitCase{"%s", "s", false},                               // malformed type strings
        FitCase{"%s", "%s%", false},
        FitCase{"%s", "%x", false}));

TEST(TypesFitText, NullTypesMeanNoArgumentsAndANullTextFitsNothing) {
  EXPECT_TRUE(MessageTypesFitText("Path is open.", nullptr));
  EXPECT_FALSE(MessageTypesFitText("%s", nullptr));
  EXPECT_FALSE(MessageTypesFitText(nullptr, ""));
}

// Each report site in the code base reports a catalogue id with arguments
// that its text takes.
TEST(ReportSites, EveryReportFitsItsCatalogueText) {
  for (const ReportSite& site : kReportSites) {
    const char* text = CatalogueText(site.id);
    ASSERT_NE(text, nullptr) << site.where << ": id " << site.id << " is not in the catalogue";
    EXPECT_TRUE(MessageTypesFitText(text, site.types))
        << site.where << ": id " << site.id << " reports \"" << site.types << "\" for \"" << text << '"';
  }
}

}  // namespace
}  // namespace msgtest
