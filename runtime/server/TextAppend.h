// printf-style appending to a std::string, for the stand-in's reports and
// dumps (never used by module code, which has its own formatter).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace qbstandin {

inline void AppendF(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void AppendF(std::string& out, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out += line;
}

}  // namespace qbstandin
