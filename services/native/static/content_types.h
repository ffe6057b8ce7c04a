#ifndef VESKAR_SERVICES_NATIVE_STATIC_CONTENT_TYPES_H_
#define VESKAR_SERVICES_NATIVE_STATIC_CONTENT_TYPES_H_

// Content types by file extension, shared by the build's embedding tool and the
// library so that the table and the served header cannot drift apart.
// Chromium refuses a script or sheet of the wrong type, and an SVG in an img element
// renders only as image/svg+xml, so every extension the tree uses must be listed.

#include <string_view>

namespace veskar::native::static_files {

constexpr std::string_view ContentTypeByExtension(std::string_view name) {
  struct Row {
    std::string_view ext;
    std::string_view type;
  };
  constexpr Row kRows[] = {
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
  };
  for (const Row& row : kRows) {
    if (name.size() > row.ext.size() && name.substr(name.size() - row.ext.size()) == row.ext) {
      return row.type;
    }
  }
  return "application/octet-stream";
}

}  // namespace veskar::native::static_files

#endif  // VESKAR_SERVICES_NATIVE_STATIC_CONTENT_TYPES_H_
