#ifndef VESKAR_SERVICES_NATIVE_WEB_ROUTER_H_
#define VESKAR_SERVICES_NATIVE_WEB_ROUTER_H_

// The service's own small router. It needs no socket, because the window hands it
// requests from a URI-scheme bridge, and no HTTP framework owns it.
//  - A route is a method and a pattern of exact segments and "{name}" segments (one
//    non-empty segment each, kept in Request::params). A mount is a path prefix ending
//    in "/" that takes every method and every path below it.
//  - Matching is by path first: a path that no route or mount matches answers 404 "not
//    found"; a path that a route matches under another method answers 405 "method not
//    allowed" with an Allow header. HEAD is a method of its own, so HEAD on a GET route
//    is 405 (mounts decide HEAD themselves).
//  - Middleware wraps the whole dispatch, 404 and 405 included, outermost first in the
//    order of Use, so a CORS preflight is answered before the 405 could be.
// Built once at start-up; the finished Handler is immutable and safe from many threads.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "services/native/web/request.h"
#include "services/native/web/response.h"

namespace veskar::native::web {

using Handler = std::function<void(Request&, ResponseWriter&)>;
using Middleware = std::function<Handler(Handler)>;

class Router {
 public:
  void Use(Middleware middleware);
  void Handle(std::string method, std::string pattern, Handler handler);
  void Mount(std::string prefix, Handler handler);

  // The router as one handler. Later changes to this Router do not reach it.
  Handler Build() const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  struct Mounted {
    std::string prefix;
    Handler handler;
  };
  struct Table {
    std::vector<Route> routes;
    std::vector<Mounted> mounts;
    void Dispatch(Request& request, ResponseWriter& w) const;
  };

  std::vector<Middleware> middleware_;
  Table table_;
};

}  // namespace veskar::native::web

#endif  // VESKAR_SERVICES_NATIVE_WEB_ROUTER_H_
