// The module's version banner: message 0, "Version %s Build date: %s Build
// time: %s", with the module version, build date and build time. Shown once
// per loaded module, by the processing unit's PREOP->SAFEOP; a banner that
// its logger dropped (info switched off) counts as shown all the same.
#pragma once

#include <atomic>

#include "framework/messages/ObjectLogger.h"

namespace QbIoKyr {

inline constexpr uint32_t kMessageVersionBanner = 0;

class VersionBanner {
 public:
  // Reports the banner through logger unless it was shown before.
  void Show(ObjectLogger* logger);
  bool Shown() const { return shown_.load(); }

 private:
  std::atomic<bool> shown_{false};
};

// The banner of this module (one flag per loaded module file).
void ShowVersionBanner(ObjectLogger* logger);

// "Oct  9 2024" and "16:35:43" style texts of the module's build.
const char* ModuleBuildDate();
const char* ModuleBuildTime();

}  // namespace QbIoKyr
