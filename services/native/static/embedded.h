#ifndef VESKAR_SERVICES_NATIVE_STATIC_EMBEDDED_H_
#define VESKAR_SERVICES_NATIVE_STATIC_EMBEDDED_H_

// One file compiled into the program by the build's embedding step.
// Tables of these are generated at build time, sorted by path, and live for the
// whole process; every view points into read-only program data.

#include <string_view>

namespace veskar::native::static_files {

struct File {
  std::string_view path;          // relative to its tree: "css/app.css", "img/ships/17715.svg"
  std::string_view data;          // the bytes, which may hold NULs
  std::string_view content_type;  // from the extension; text types carry "; charset=utf-8"
  std::string_view etag;          // strong validator from the content hash, quotes included
};

}  // namespace veskar::native::static_files

#endif  // VESKAR_SERVICES_NATIVE_STATIC_EMBEDDED_H_
