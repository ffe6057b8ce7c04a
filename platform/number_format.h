#ifndef VESKAR_PLATFORM_NUMBER_FORMAT_H_
#define VESKAR_PLATFORM_NUMBER_FORMAT_H_

// Number texts with the exact digits the fixed answer texts depend on.
// Every function is pure and thread-safe.

#include <cstdint>
#include <string>

namespace veskar::platform {

// `decimals` digits after the point, the exact binary value rounded half to even
// ("0.12" for 0.125, "2" for 2.5, "-0" for -0.0); "NaN", "+Inf", "-Inf" when not finite.
std::string FormatFixed(double x, int decimals);
// The shortest digits that read back as x, in exponent form below 1e-4 and from 1e+06
// up ("1e+06", "100000", "0.0001", "1e-05").
std::string FormatFloatShortest(double x);
// Fixed-point with the shortest digits that read back as x, and ".0" added when there
// is no decimal point ("100.0", "0.1"); never an exponent; "nan", "inf", "-inf".
std::string PythonFloat(double x);
// Decimal with a comma every three digits ("-1,234,567").
std::string FormatWithCommas(std::int64_t n);

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_NUMBER_FORMAT_H_
