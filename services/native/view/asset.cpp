/*
 * Computes one cache-busting token for the process and appends it to asset paths. For example,
 * with API_VERSION unset and no build stamp, Asset("/static/css/app.css") gives
 * "/static/css/app.css?v=dev".
 */
#include "services/native/view/asset.h"

#include <cstdlib>

#ifndef VESKAR_BUILD_VERSION
// With no stamp from the build, BuildVersion is empty and the token falls through to "dev".
#define VESKAR_BUILD_VERSION ""
#endif

namespace veskar::native::view {

std::string_view BuildVersion() { return VESKAR_BUILD_VERSION; }

std::string AssetToken(std::optional<std::string_view> api_version,
                       std::string_view build_version) {
  if (api_version && !api_version->empty()) return std::string(*api_version);
  if (!build_version.empty()) return std::string(build_version);
  return "dev";
}

const std::string& AssetV() {
  // A function-local static is initialised once, and thread-safely, so later changes to
  // API_VERSION never alter the token.
  static const std::string token = [] {
    const char* env = std::getenv("API_VERSION");
    return AssetToken(env ? std::optional<std::string_view>(env) : std::nullopt, BuildVersion());
  }();
  return token;
}

std::string Asset(std::string_view path) {
  std::string out(path);
  out += "?v=";
  out += AssetV();
  return out;
}

}  // namespace veskar::native::view
