// The runtime's target directory, read from the registry.
#pragma once

#include <cstdint>

namespace QbIoKyr {

// What the caller uses when GetTargetDirectory answers false.
inline constexpr char kFallbackTargetDirectory[] = "C:\\";

// One value to try: its name under the runtime's version key, and the text
// appended to the value.
struct RegistryPathEntry {
  const char* valueName;
  const char* suffix;
};

// Reads "CurrentVersion" under "SOFTWARE\Vantorel\Quorbel3", then, under
// that version's key, the entries in order until one is present, and
// writes its value followed by its suffix into buffer. On success *size is
// the text's length + 1. False when the version or every value is missing,
// or when buffer is null or *size is 0; also false when the text does not
// fit, with *size then the size needed.
bool ReadRegistryPath(const RegistryPathEntry* entries, uint32_t count, char* buffer, uint32_t* size);

// "TargetDir" as it is, else "InstallDir" followed by "Target\".
bool GetTargetDirectory(char* buffer, uint32_t* size);

}  // namespace QbIoKyr
