#include "framework/messages/VersionBanner.h"

#include "framework/object/ObjectBase.h"
#include "framework/text/Format.h"

namespace QbIoKyr {

namespace {

constinit VersionBanner moduleBanner;

}  // namespace

const char* ModuleBuildDate() { return __DATE__; }
const char* ModuleBuildTime() { return __TIME__; }

void VersionBanner::Show(ObjectLogger* logger) {
  // Set before the report: a second caller on another thread must not show
  // it as well.
  if (shown_.exchange(true)) return;
  char version[kVersionTextSize];
  FormatBounded(version, sizeof version, "%i.%i.%i.%i", kModuleVersion.major, kModuleVersion.minor,
                kModuleVersion.build, kModuleVersion.revision);
  // Report site: listed in ReportSites.h.
  ReportMessage(logger, kMessageVersionBanner, MessageKind::Info, static_cast<const char*>(version),
                ModuleBuildDate(), ModuleBuildTime());
}

void ShowVersionBanner(ObjectLogger* logger) { moduleBanner.Show(logger); }

}  // namespace QbIoKyr
