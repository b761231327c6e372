// The maths functions of the controller and simulation code, in double
// precision.
#pragma once

#include <cmath>

namespace QbIoKyr {

inline double MathExp(double x) { return std::exp(x); }
inline double MathSin(double x) { return std::sin(x); }
inline double MathCos(double x) { return std::cos(x); }

}  // namespace QbIoKyr
