#include "server/FilePath.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace qbstandin {

namespace {

constexpr char kTargetMacro[] = "%QB_TARGETPATH%";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The part of the path after a prefix that stands for the target directory;
// null when the path is refused before its components are looked at.
const char* AfterPrefix(const char* path) {
  const size_t macroLength = sizeof kTargetMacro - 1;
  if (strncasecmp(path, kTargetMacro, macroLength) == 0) return path + macroLength;
  if ((path[0] == 'C' || path[0] == 'c') && path[1] == ':') {
    if (!IsSeparator(path[2])) return nullptr;  // "C:x" is relative to a current folder
    return path + 3;
  }
  if (IsSeparator(path[0])) return nullptr;  // rooted, on no known drive
  return path;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return {};
  return resolved;
}

bool Inside(const std::string& root, const std::string& path) {
  if (path == root) return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

}  // namespace

bool MapRuntimePathLexically(const char* path, std::string* relative) {
  if (!path || !*path || !relative) return false;
  const char* rest = AfterPrefix(path);
  if (!rest) return false;
  std::vector<std::string> parts;
  const char* p = rest;
  while (*p) {
    while (IsSeparator(*p)) ++p;
    const char* start = p;
    while (*p && !IsSeparator(*p)) ++p;
    std::string part(start, p);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return false;  // would leave the target directory
      parts.pop_back();
      continue;
    }
    if (part.find(':') != std::string::npos) return false;  // another drive or a stream name
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return false;  // the target directory itself
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  *relative = std::move(joined);
  return true;
}

PathMapping MapRuntimePath(const std::string& targetDirectory, const char* path,
                           std::string* hostPath) {
  if (targetDirectory.empty() || !hostPath) return PathMapping::Refused;
  std::string relative;
  if (!MapRuntimePathLexically(path, &relative)) return PathMapping::Refused;
  const std::string root = RealPath(targetDirectory);
  if (root.empty()) return PathMapping::Refused;
  const size_t slash = relative.find_last_of('/');
  const std::string folder = slash == std::string::npos ? root : root + "/" + relative.substr(0, slash);
  // A folder that is a link to elsewhere would carry the file out.
  const std::string resolvedFolder = RealPath(folder);
  if (resolvedFolder.empty()) return PathMapping::FolderMissing;
  if (!Inside(root, resolvedFolder)) return PathMapping::Refused;
  *hostPath = resolvedFolder + "/" + relative.substr(slash == std::string::npos ? 0 : slash + 1);
  return PathMapping::Mapped;
}

}  // namespace qbstandin
