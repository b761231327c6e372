// Every place in the code base that reports a catalogue message, with the
// type string of the message it builds. A test checks each entry against the
// catalogue text, so a report whose arguments would not fit its text is
// caught before it ships. Whoever adds a report site adds its line here.
#pragma once

#include <cstdint>

namespace QbIoKyr {

struct ReportSite {
  uint32_t id;
  const char* types;  // "" for a message without arguments
  const char* where;
};

inline constexpr ReportSite kReportSites[] = {
    // framework/messages
    {0, "%s%s%s", "VersionBanner::Show"},
    // framework/binding
    {9029, "%s", "BindParent: parent look-up and registration"},
    {9074, "%s%s%s%s", "CheckVersionCompatibility"},
    // signals
    {9011, "%s", "CurrentTableStore::Preload: a table that cannot be loaded"},
};

}  // namespace QbIoKyr
