#ifndef VESKAR_SERVICES_NATIVE_CMD_DESKTOP_SCHEME_BRIDGE_H_
#define VESKAR_SERVICES_NATIVE_CMD_DESKTOP_SCHEME_BRIDGE_H_

// The window's asset server: every request of the web view on the app scheme goes to the
// router, with no socket.
//  - The scheme is registered secure (so the page is a secure context with storage, and
//    Secure cookies make sense) and CORS-enabled.
//  - WebKit calls in on the main thread; the bridge copies the request (the body whole, it
//    is in memory, up to kMaxBridgeBody) and runs the router on a task of the TaskGroup.
//  - The answer goes back when the handler first flushes (an event stream: as soon as its
//    status is written), or whole when it ends (or has buffered 256 KiB): status, headers
//    and the content type both ways WebKit needs.
//    A flushed answer streams through a ByteQueue, each write readable at once, and a page
//    that stops reading cancels the request's context.
//  - An aborted answer that WebKit has not been handed yet is dropped for the handler's
//    new answer; once it streams, the page's read of its body ends with an error.
//  - Set-Cookie goes to the jar and every request gets the jar's Cookie header; a 3xx with
//    Location becomes a small page that replaces the location (WebKit follows neither).
// Built and registered on the main thread; its tasks share only thread-safe state.

#include <cstddef>
#include <memory>

#include "platform/log.h"
#include "services/native/cmd/desktop/cookie_jar.h"
#include "services/native/cmd/desktop/navigation_policy.h"
#include "services/native/cmd/desktop/task_group.h"
#include "services/native/web/router.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace veskar::native::desktop {

// Larger request bodies are refused by the bridge itself with 413; every route's own cap is
// smaller, so a route always sees its own limit first.
inline constexpr std::size_t kMaxBridgeBody = 32 << 20;

class SchemeBridge {
 public:
  SchemeBridge(web::Handler router, std::shared_ptr<CookieJar> jar,
               std::shared_ptr<NavigationPolicy> policy, std::shared_ptr<TaskGroup> tasks,
               platform::Logger log);
  SchemeBridge(const SchemeBridge&) = delete;
  SchemeBridge& operator=(const SchemeBridge&) = delete;

  // Registers the app scheme on `context`. The bridge must outlive the context.
  void Register(WebKitWebContext* context);

 private:
  static void OnRequest(WebKitURISchemeRequest* request, void* bridge);
  void Serve(WebKitURISchemeRequest* request);

  web::Handler router_;
  std::shared_ptr<CookieJar> jar_;
  std::shared_ptr<NavigationPolicy> policy_;
  std::shared_ptr<TaskGroup> tasks_;
  platform::Logger log_;
};

}  // namespace veskar::native::desktop

#endif  // VESKAR_SERVICES_NATIVE_CMD_DESKTOP_SCHEME_BRIDGE_H_
