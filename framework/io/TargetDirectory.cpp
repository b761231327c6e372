/*
 * Finds a folder in the registry in two steps: the current version's name selects a key, and the
 * first readable value under that key, with its suffix, becomes the path.
 */
#include "framework/io/TargetDirectory.h"

#include "framework/text/Format.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

constexpr char kRuntimeKey[] = "SOFTWARE\\Vantorel\\Quorbel3";
constexpr uint32_t kTextBufferSize = 1024;

// Reads a text value; false when it is missing or too long for the buffer.
bool ReadText(const char* key, const char* value, char (&text)[kTextBufferSize]) {
  uint32_t size = kTextBufferSize;
  return QbSucceeded(OsRegQueryDirect(key, value, QB_REG_TEXT, text, &size));
}

}  // namespace

bool ReadRegistryPath(const RegistryPathEntry* entries, uint32_t count, char* buffer, uint32_t* size) {
  if (!buffer || !size || *size == 0) return false;
  char version[kTextBufferSize];
  if (!ReadText(kRuntimeKey, "CurrentVersion", version)) return false;
  char key[kTextBufferSize];
  // A cut-off key could name a different one, so 1024 characters or more are refused.
  if (FormatBounded(key, sizeof key, "%s\\%s", kRuntimeKey, version) >= int32_t(sizeof key)) return false;
  for (uint32_t i = 0; entries && i < count; ++i) {
    char value[kTextBufferSize];
    // An unreadable value only moves the search on to the next entry.
    if (!entries[i].valueName || !ReadText(key, entries[i].valueName, value)) continue;
    const char* suffix = entries[i].suffix ? entries[i].suffix : "";
    // The first value formatted settles the answer, even if it does not fit. "C:\Q\" with
    // "Target\" has 12 characters: a buffer of 10 is emptied and *size becomes 13, the terminator
    // included.
    const int32_t length = FormatBounded(buffer, *size, "%s%s", value, suffix);
    if (length < 0) continue;
    // A cut-off folder would name another place: report the size needed.
    const bool fits = uint32_t(length) < *size;
    if (!fits) buffer[0] = '\0';
    *size = uint32_t(length) + 1;
    return fits;
  }
  return false;
}

bool GetTargetDirectory(char* buffer, uint32_t* size) {
  static constexpr RegistryPathEntry kEntries[] = {{"TargetDir", ""}, {"InstallDir", "Target\\"}};
  return ReadRegistryPath(kEntries, 2, buffer, size);
}

}  // namespace QbIoKyr
