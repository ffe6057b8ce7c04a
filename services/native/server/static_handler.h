#ifndef VESKAR_SERVICES_NATIVE_SERVER_STATIC_HANDLER_H_
#define VESKAR_SERVICES_NATIVE_SERVER_STATIC_HANDLER_H_

// The page's embedded static tree served under /static/, as a standard static-file
// server does: the content type by extension, a strong ETag from the content hash with
// If-None-Match honoured (304), one byte range (206, or 416 when it cannot be met), a
// listing for a folder path that ends in "/", and 404 for anything missing. The query is
// ignored (the page's links carry "?v=..."). The path is cleaned of "." and ".." and can
// never leave the tree, which is in memory anyway. GET and HEAD only.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "services/native/web/router.h"

namespace veskar::native::server {

inline constexpr std::string_view kStaticPrefix = "/static/";

// Fails with "native: static subdir missing: ..." when the build embedded no tree.
platform::Result<web::Handler> Static();

// A single "bytes=" range against a body of `size` bytes: the first byte and the length.
// nullopt when the header asks for nothing this server serves partially (no header,
// several ranges); an error when it cannot be satisfied.
struct ByteRange {
  std::size_t start = 0;
  std::size_t length = 0;
};
platform::Result<std::optional<ByteRange>> ParseRange(std::string_view header, std::size_t size);

// "/" + `path` with "." and empty segments dropped and each ".." taking the segment
// before it (never above the root), so "a/../../b" becomes "/b".
std::string CleanPath(std::string_view path);

}  // namespace veskar::native::server

#endif  // VESKAR_SERVICES_NATIVE_SERVER_STATIC_HANDLER_H_
