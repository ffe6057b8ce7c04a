/*
 * Implements the router. Use, Handle and Mount only append to lists. Build copies the table into a
 * shared const Table and wraps its Dispatch in the middleware. Dispatch splits the request path
 * and tries routes in registration order; routes that match the path under another method produce
 * a 405. Otherwise the first mount whose prefix starts the path takes the request, and anything
 * left answers 404.
 */
#include "services/native/web/router.h"

#include <map>
#include <memory>
#include <utility>

#include "platform/text.h"

namespace veskar::native::web {
namespace {

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> out;
  // One leading slash is dropped, so "/a/b" yields the segments "a" and "b".
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (std::string_view part : platform::Split(path, "/")) out.emplace_back(part);
  return out;
}

bool IsParam(std::string_view segment) {
  // "{}" is only two bytes long, so it is not a parameter and is matched literally.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Fills `params` when the pattern matches.
bool Match(const std::vector<std::string>& pattern, const std::vector<std::string>& path,
           std::map<std::string, std::string, std::less<>>& params) {
  if (pattern.size() != path.size()) return false;
  // Matches collect in `found`, so a pattern that fails part-way leaves `params` untouched.
  std::map<std::string, std::string, std::less<>> found;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (IsParam(pattern[i])) {
      if (path[i].empty()) return false;
      found[pattern[i].substr(1, pattern[i].size() - 2)] = path[i];
    } else if (pattern[i] != path[i]) {
      return false;
    }
  }
  params = std::move(found);
  return true;
}

}  // namespace

void Router::Use(Middleware middleware) { middleware_.push_back(std::move(middleware)); }

void Router::Handle(std::string method, std::string pattern, Handler handler) {
  table_.routes.push_back({std::move(method), SplitPath(pattern), std::move(handler)});
}

void Router::Mount(std::string prefix, Handler handler) {
  table_.mounts.push_back({std::move(prefix), std::move(handler)});
}

void Router::Table::Dispatch(Request& request, ResponseWriter& w) const {
  const std::vector<std::string> path = SplitPath(request.path);
  std::vector<std::string> allowed;
  for (const Route& route : routes) {
    std::map<std::string, std::string, std::less<>> params;
    if (!Match(route.segments, path, params)) continue;
    // The first route matching both path and method wins. Routes matching only the path add their
    // method to the Allow list.
    if (route.method == request.method) {
      request.params = std::move(params);
      route.handler(request, w);
      return;
    }
    allowed.push_back(route.method);
  }
  // The 405 check runs before the mounts, so a path owned by a route never falls through to a
  // mount.
  if (!allowed.empty()) {
    w.headers().Set("Allow", platform::Join(allowed, ", "));
    ReplyError(w, 405, "method not allowed");
    return;
  }
  for (const Mounted& mount : mounts) {
    // The prefix is compared against the decoded path, and the first registered mount that matches
    // wins.
    if (platform::HasPrefix(request.path, mount.prefix)) {
      mount.handler(request, w);
      return;
    }
  }
  ReplyError(w, 404, "not found");
}

Handler Router::Build() const {
  // The routes are copied here, so Handle or Mount calls made after Build do not reach the
  // returned handler.
  auto table = std::make_shared<const Table>(table_);
  Handler handler = [table](Request& request, ResponseWriter& w) { table->Dispatch(request, w); };
  // Wrapping runs from the last Use to the first. For example, Use(A) then Use(B) yields
  // A(B(dispatch)), with A outermost.
  for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) handler = (*it)(handler);
  return handler;
}

}  // namespace veskar::native::web
