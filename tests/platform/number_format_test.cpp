/*
 * Checks the numeric text helpers against tables of inputs and exact expected strings. The helpers
 * cover fixed-point output with a set number of decimals, shortest round-trip digits in two
 * styles, and integer grouping with commas. Each table row runs in a loop, and the value streamed
 * after a failing EXPECT_EQ names the row.
 */
#include "platform/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace veskar::platform {
namespace {

// Ties are judged on the stored binary value. 0.125 and 0.375 are exact halves, so they go to the
// even last digit (0.12, 0.38). 0.15 is stored just below the half and goes down to 0.1. Negative
// zero and small negatives that round to zero keep their minus sign.
TEST(FormatFixedTest, RoundsTheBinaryValueHalfToEven) {
  struct Case {
    double x;
    int decimals;
    std::string_view want;
  };
  const Case cases[] = {
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {-2.5, 0, "-2"},
      {0.25, 1, "0.2"},
      {0.05, 1, "0.1"},    // 0.05000000000000000277
      {0.15, 1, "0.1"},    // 0.14999999999999999445
      {0.35, 1, "0.3"},    // 0.34999999999999997780
      {1.005, 2, "1.00"},  // 1.00499999999999989342
      {-0.0, 0, "-0"},
      {-0.0, 2, "-0.00"},
      {-0.001, 2, "-0.00"},
      {1234.5678, 1, "1234.6"},
      {1e21, 0, "1000000000000000000000"},
      {42, 3, "42.000"},
      {std::nan(""), 2, "NaN"},
      {std::numeric_limits<double>::infinity(), 1, "+Inf"},
      {-std::numeric_limits<double>::infinity(), 1, "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFixed(c.x, c.decimals), c.want) << c.x;
  // 1e300 has 301 integer digits; adding the point and two decimals gives 304 characters, so the
  // output length cannot be capped at a fixed size.
  EXPECT_EQ(FormatFixed(1e300, 2).size(), 304u);  // longer than any small buffer
}

// Plain notation is expected from 1e-4 up to just below 1e6, and exponent notation with at least
// two exponent digits outside that range. For example, 100000 stays plain, while 1e6 becomes 1e+06
// and 0.00001 becomes 1e-05.
TEST(FormatFloatShortestTest, ShortestDigitsWithExponentOutsideTheMiddleRange) {
  struct Case {
    double x;
    std::string_view want;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {100, "100"},
      {1.5, "1.5"},
      {-2, "-2"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100000, "100000"},
      {999999.9, "999999.9"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000012345, "1.2345e-05"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloatShortest(c.x), c.want) << c.x;
}

// Whole values gain ".0", and no row falls back to an exponent: 1e16 and 1.5e-7 are written out in
// full.
TEST(PythonFloatTest, ShortestFixedWithPointZero) {
  struct Case {
    double x;
    std::string_view want;
  };
  const Case cases[] = {
      {100, "100.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {1e16, "10000000000000000.0"},
      {1.5e-7, "0.00000015"},
      {123456789.125, "123456789.125"},
      {0.1 + 0.2, "0.30000000000000004"},
      {27289.0, "27289.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(PythonFloat(c.x), c.want) << c.x;
}

// The int64 minimum is included because negating it in int64 would overflow, so its grouping must
// be reached without that step.
TEST(FormatWithCommasTest, GroupsThousands) {
  struct Case {
    std::int64_t n;
    std::string_view want;
  };
  const Case cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {100000, "100,000"},
      {-1234567, "-1,234,567"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatWithCommas(c.n), c.want);
}

}  // namespace
}  // namespace veskar::platform
