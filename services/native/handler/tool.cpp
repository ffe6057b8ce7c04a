#include <string>

#include "core/tools/dispatch.h"
#include "platform/json.h"
#include "services/native/handler/handlers.h"

namespace veskar::native::handler {

// No gate and no limit: the service listens only inside the window or on loopback, so
// nobody off this machine can reach a tool directly.
void Handlers::Tool(web::Request& r, web::ResponseWriter& w) const {
  if (!CoreDeps) {
    web::ReplyError(w, 503, "deterministic layer unavailable (SDE not loaded)");
    return;
  }
  const std::string name = r.Param("name");
  auto body = web::ReadBody(r, kToolBodyCap);
  if (!body) {
    web::ReplyError(w, 400, "read body: " + body.error().message());
    return;
  }
  platform::Json args = platform::Json::object();
  if (!body->empty()) {
    auto parsed = platform::ParseJson(*body);
    if (!parsed) {
      web::ReplyError(w, 400, "invalid JSON: " + parsed.error().message());
      return;
    }
    if (parsed->is_object()) {
      args = std::move(*parsed);
    } else if (!parsed->is_null()) {
      web::ReplyError(w, 400, "invalid JSON: cannot read " +
                                  std::string(platform::JsonTypeName(*parsed)) +
                                  " as the tool's argument object");
      return;
    }
  }
  auto result = tools::ExecuteTool(r.ctx, &CoreDeps->Tools, name, args);
  if (!result) {
    const std::string& text = result.error().message();
    web::ReplyError(w, text.starts_with("unknown tool") ? 404 : 500, text);
    return;
  }
  w.headers().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(200);
  (void)w.Write(*result);
}

void AddToolRoutes(web::Router& router, std::shared_ptr<const Handlers> handlers) {
  router.Handle("POST", "/api/tool/{name}", [handlers](web::Request& r, web::ResponseWriter& w) {
    handlers->Tool(r, w);
  });
}

}  // namespace veskar::native::handler
