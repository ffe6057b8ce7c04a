#ifndef VESKAR_CORE_TOOLS_ROUTE_TEXTS_INTERNAL_H_
#define VESKAR_CORE_TOOLS_ROUTE_TEXTS_INTERNAL_H_

// Pieces of the route, region and station answers that tests check on their own.
// Pure and thread-safe.

#include <string>
#include <string_view>

namespace veskar::tools {

// "highsec", "lowsec" or "nullsec" for a system's stored security. High security
// starts where the one-decimal value the answers print (and the game shows) reaches
// 0.5, which is from 0.45 up; the other two classes go by the raw sign, so -0.04
// (shown as "-0.0") is still nullsec.
std::string_view SecClass(double security);

// The band label of a region listing, from its lower bound alone: "highsec",
// "lowsec", or "nullsec/lowsec/highsec" when the band reaches below 0.
std::string_view RegionBandLabel(double lowest);

// Fixed-point with `decimals` digits and the sign always shown ("+0.5", "-0.0").

std::string SignedFixed(double x, int decimals);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_ROUTE_TEXTS_INTERNAL_H_
