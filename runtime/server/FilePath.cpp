#include "server/FilePath.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool IsLink(int folder, const std::string& name) {
  struct stat status{};
  return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

std::vector<std::string> Components(const std::string& relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = relative.find('/', start);
    parts.push_back(relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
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

PathOpen OpenRuntimePath(const std::string& targetDirectory, const char* path, int flags, int* fd,
                         int* error) {
  *fd = -1;
  *error = 0;
  std::string relative;
  if (targetDirectory.empty() || !MapRuntimePathLexically(path, &relative)) return PathOpen::Refused;
  // The target directory itself is the runtime's configuration: it may be
  // reached through links.
  Descriptor folder(::open(targetDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() < 0) return PathOpen::Refused;
  const std::vector<std::string> parts = Components(relative);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = ::openat(folder.Get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int why = errno;
      if (IsLink(folder.Get(), parts[i])) return PathOpen::Refused;
      if (why == ENOENT || why == ENOTDIR) return PathOpen::FolderMissing;
      *error = why;
      return PathOpen::Failed;
    }
    folder.Reset(next);
  }
  // Non-blocking, so that a FIFO answers at once instead of waiting for its
  // other end; the type is checked before anything is read or written.
  Descriptor file(::openat(folder.Get(), parts.back().c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (file.Get() < 0) {
    const int why = errno;
    if (why == ELOOP || why == ENXIO || IsLink(folder.Get(), parts.back())) return PathOpen::Refused;
    *error = why;
    return PathOpen::Failed;
  }
  struct stat status{};
  if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return PathOpen::Refused;
  const int modes = ::fcntl(file.Get(), F_GETFL);
  if (modes < 0 || ::fcntl(file.Get(), F_SETFL, modes & ~O_NONBLOCK) != 0) {
    *error = errno;
    return PathOpen::Failed;
  }
  *fd = file.Release();
  return PathOpen::Opened;
}

}  // namespace qbstandin
