/*
 * Formats an amount as two-decimal fixed text, then rebuilds it with a comma before each group of
 * three whole digits. Any leading minus and the fraction are kept unchanged.
 */
#include <cmath>

#include "core/tools/isk_internal.h"
#include "platform/text.h"

namespace veskar::tools {

std::string FmtISK(double amount) {
  std::string fixed = platform::FormatFixed(amount, 2);
  // An overflowed product prints as "+Inf" or "NaN"; commas would only garble it.
  if (!std::isfinite(amount)) return fixed;
  std::string_view digits = fixed;
  std::string sign;
  if (!digits.empty() && digits.front() == '-') {
    sign = "-";
    digits.remove_prefix(1);
  }
  std::size_t point = digits.find('.');
  std::string_view whole = digits.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : digits.substr(point);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A comma goes where the count of digits still to write is a multiple of three: for 1234, i=1
    // leaves 3, giving 1,234.
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(whole[i]);
  }
  return sign + grouped + std::string(fraction);
}

}  // namespace veskar::tools
