// printf-style appending to a std::string, for the stand-in's reports and
// dumps (never used by module code, which has its own formatter).
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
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

// A recorded float argument: as "%g" writes it where that reads back as the
// same value, else with as many digits as it takes, so that a reader who
// formats the record again ("%f" of 1234.5678) gets the value reported.
inline std::string FloatArgumentText(double value) {
  char text[64];
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::isnan(value) || std::strtod(text, nullptr) == value) break;
  }
  return text;
}

}  // namespace qbstandin
