#ifndef VESKAR_CORE_TOOLS_ISK_INTERNAL_H_
#define VESKAR_CORE_TOOLS_ISK_INTERNAL_H_

#include <string>

namespace veskar::tools {

// An ISK amount with two decimals (rounded half to even on the exact binary value)
// and a comma between each group of three digits: -1234.5 gives "-1,234.50". A
// negative amount that rounds to zero keeps its sign ("-0.00"). An infinite or NaN
// amount is written as "+Inf", "-Inf" or "NaN", without grouping.
std::string FmtISK(double amount);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_ISK_INTERNAL_H_
