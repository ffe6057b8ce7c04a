#ifndef VESKAR_SERVICES_NATIVE_STATIC_STATIC_FILES_H_
#define VESKAR_SERVICES_NATIVE_STATIC_STATIC_FILES_H_

// The page's static tree (style sheets, scripts, ship drawings, the Markdown renderer
// and the sanitiser), embedded at build time and served under /static/.
// Paths are relative to the tree and use "/" ("js/chat.js"). Everything here is
// immutable program data: safe from any thread, no set-up.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/native/static/embedded.h"

namespace veskar::native::static_files {

// Every file of the tree, sorted by path.
std::span<const File> All();

// The file at exactly `path`, or nullptr. No cleaning: "js/../js/chat.js" is not found.
const File* Find(std::string_view path);

// True when some file lies below `dir` ("" is the root; "js" and "js/" are the same).
bool IsDir(std::string_view dir);

// The names directly below `dir`, sorted: files by name, sub-folders by name with a
// trailing "/". Empty when `dir` is not a folder of the tree.
std::vector<std::string> List(std::string_view dir);

// The window layer's own stub tree ("index.html" and a marker text). Never served:
// the router answers every request of the window.
std::span<const File> Stub();

// The content type for a file name by its extension, as the tree records it.
std::string_view ContentTypeFor(std::string_view name);

}  // namespace veskar::native::static_files

#endif  // VESKAR_SERVICES_NATIVE_STATIC_STATIC_FILES_H_
