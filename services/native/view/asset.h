#ifndef VESKAR_SERVICES_NATIVE_VIEW_ASSET_H_
#define VESKAR_SERVICES_NATIVE_VIEW_ASSET_H_

// Cache-busting links to the page's own sheets and scripts: every versioned link ends
// in "?v=" and one token, fixed for the life of the process, so a new release changes
// every such URL at once while a running one serves stable URLs.

#include <optional>
#include <string>
#include <string_view>

namespace veskar::native::view {

// The version stamped at link time ("v0.11.4"), or empty when the build set none.
std::string_view BuildVersion();

// The token: `api_version` (the API_VERSION variable) when non-empty, else
// `build_version` when non-empty, else "dev".
std::string AssetToken(std::optional<std::string_view> api_version, std::string_view build_version);

// AssetToken of this process's environment and build, computed on first use.
const std::string& AssetV();

// path + "?v=" + AssetV(). The token is written as it is; attribute escaping at the
// point of use is what keeps a hostile API_VERSION inert.
std::string Asset(std::string_view path);

}  // namespace veskar::native::view

#endif  // VESKAR_SERVICES_NATIVE_VIEW_ASSET_H_
