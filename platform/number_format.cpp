/*
 * Turns doubles and integers into decimal text. A fixed number of decimals comes from snprintf,
 * the shortest round-trip digits come from to_chars, and integers are grouped with commas.
 * FormatFloatShortest builds on ShortestDigits, which splits the scientific to_chars output into a
 * sign, a digit string and an exponent, and then places the decimal point itself. FormatFixed and
 * FormatFloatShortest name values that are not finite through NonFinite.
 */
#include "platform/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace veskar::platform {
namespace {

// Splits the output of to_chars(x, scientific) into its significant digits and
// decimal exponent: "1.25e-03" -> {"125", -3}.
struct Digits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

Digits ShortestDigits(double x) {
  char buf[64];
  // Scientific to_chars without a precision gives the shortest digits that read back as x.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  Digits d;
  if (!text.empty() && text[0] == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  std::string_view exp = text.substr(e + 1);
  // from_chars accepts no leading plus, so the plus of an exponent such as +06 is dropped first.
  if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), d.exponent);
  return d;
}

std::string NonFinite(double x) {
  if (std::isnan(x)) return "NaN";
  return x > 0 ? "+Inf" : "-Inf";
}

}  // namespace

std::string FormatFixed(double x, int decimals) {
  if (!std::isfinite(x)) return NonFinite(x);
  decimals = std::clamp(decimals, 0, 1000);
  // glibc rounds the exact binary value half to even, which is the rounding we promise.

  char small[64];
  const int n = std::snprintf(small, sizeof small, "%.*f", decimals, x);
  if (n < 0) return {};
  // Clamping bounds the length of the text. A value too long for the 64-byte buffer, such as 1e300
  // with 2 decimals, is written a second time into a buffer of the length snprintf reported.
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, n);
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, x);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

std::string FormatFloatShortest(double x) {
  if (!std::isfinite(x)) return NonFinite(x);
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  const Digits d = ShortestDigits(x);
  std::string out;
  if (d.negative) out.push_back('-');
  const int nd = static_cast<int>(d.digits.size());
  // Example: 1e+06 has digits 1 and exponent 6 and so takes this branch, while 1.5e-7 comes out as
  // 1.5e-07, with its exponent padded to two digits.
  if (d.exponent < -4 || d.exponent >= 6) {
    out.push_back(d.digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(d.digits, 1);
    }
    out.push_back('e');
    int exp = d.exponent;
    out.push_back(exp < 0 ? '-' : '+');
    if (exp < 0) exp = -exp;
    if (exp < 10) out.push_back('0');
    out.append(std::to_string(exp));
    return out;
  }
  // Example: 0.00123 has digits 123 and exponent -3, so dp is -2; the result is a 0, then five
  // fraction places made of two zeros and 123, giving 0.00123.
  const int dp = d.exponent + 1;  // digits before the decimal point
  if (dp > 0) {
    for (int i = 0; i < dp; ++i) out.push_back(i < nd ? d.digits[i] : '0');
  } else {
    out.push_back('0');
  }
  const int frac = std::max(nd - dp, 0);
  if (frac > 0) {
    out.push_back('.');
    for (int i = 0; i < frac; ++i) {
      const int at = dp + i;
      out.push_back(at >= 0 && at < nd ? d.digits[at] : '0');
    }
  }
  return out;
}

std::string PythonFloat(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[512];  // the longest fixed form of a double is under 330 characters
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  std::string out(buf, static_cast<std::size_t>(res.ptr - buf));
  if (out.find('.') == std::string::npos) out.append(".0");
  return out;
}

std::string FormatWithCommas(std::int64_t n) {
  // Work on the magnitude as unsigned so the lowest int64 has a positive form.
  const bool negative = n < 0;
  std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string digits = std::to_string(magnitude);
  std::string out;
  if (negative) out.push_back('-');
  // The first group holds the leftover digits: 1234567 has seven, so it becomes 1, then ,234 and
  // ,567.
  const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  out.append(digits, 0, lead);
  for (std::size_t i = lead; i < digits.size(); i += 3) {
    out.push_back(',');
    out.append(digits, i, 3);
  }
  return out;
}

}  // namespace veskar::platform
