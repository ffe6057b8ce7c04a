// The router's request and URL parsing. The input is a request as it reaches a transport:
//   METHOD SP TARGET LF (NAME ": " VALUE LF)* LF BODY
// An origin-form target ("/x?y") is built as the in-memory transport builds it; any other
// goes through the window bridge's URI reader. The request then runs through the service's
// own middleware stack and a router with exact, "{name}" and mounted routes (the embedded
// static tree among them), and the URL helpers read its parts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/text.h"
#include "platform/url.h"
#include "services/native/cmd/desktop/bridge_http.h"
#include "services/native/server/middleware.h"
#include "services/native/server/static_handler.h"
#include "services/native/web/recorder.h"
#include "services/native/web/request.h"
#include "services/native/web/router.h"

namespace {

namespace web = veskar::native::web;
namespace server = veskar::native::server;
namespace platform = veskar::platform;

web::Handler BuildHandler() {
  web::Router router;
  router.Use(server::RequestID());
  router.Use(server::ClientAddress());
  router.Use(server::Recoverer(veskar::fuzz::QuietLogger()));
  router.Use(server::Compress());
  router.Use(server::CORS());
  router.Handle("GET", "/", [](web::Request&, web::ResponseWriter& w) {
    w.headers().Set("Content-Type", "text/html; charset=utf-8");
    (void)w.Write("<!doctype html><p>page</p>");
  });
  router.Handle("POST", "/echo", [](web::Request& r, web::ResponseWriter& w) {
    auto body = web::ReadBody(r, 4096);
    if (!body) return web::ReplyError(w, 413, body.error().message());
    w.headers().Set("Content-Type", "application/json");
    (void)w.Write(*body);
  });
  router.Handle("GET", "/api/items/{id}", [](web::Request& r, web::ResponseWriter& w) {
    FUZZ_CHECK(!r.Param("id").empty());
    (void)w.Write(r.Param("id"));
  });
  router.Handle("POST", "/api/tool/{name}", [](web::Request& r, web::ResponseWriter& w) {
    const auto query = r.Query();
    for (const auto& [key, values] : query.map()) (void)w.Write(key);
    w.headers().Set("Content-Type", "text/event-stream");
    (void)w.Flush();
  });
  auto static_files = server::Static();
  FUZZ_CHECK(static_files.ok());
  router.Mount(std::string(server::kStaticPrefix), *static_files);
  return router.Build();
}

void ReadURLParts(std::string_view target) {
  auto url = platform::URL::Parse(target);
  if (url) {
    (void)url->HostPort();
    (void)url->String();
    (void)url->Query().Encode();
    (void)platform::IsLoopbackHost(url->host);
  }
  const std::size_t q = target.find('?');
  if (q != std::string_view::npos) {
    auto values = platform::ParseQuery(target.substr(q + 1));
    if (values) {
      // What Encode writes reads back as the same values.
      auto again = platform::ParseQuery(values->Encode());
      FUZZ_CHECK(again.ok());
      FUZZ_CHECK(again->map() == values->map());
    }
  }
  auto path = platform::PathUnescape(target.substr(0, q));
  if (path) {
    auto back = platform::PathUnescape(platform::PathEscape(*path));
    FUZZ_CHECK(back.ok() && *back == *path);
    const std::string clean = server::CleanPath(*path);
    FUZZ_CHECK(!clean.empty() && clean.front() == '/');
    FUZZ_CHECK(clean.find("/../") == std::string::npos && !platform::HasSuffix(clean, "/.."));
  }
  auto query_text = platform::QueryUnescape(target);
  if (query_text) {
    auto back = platform::QueryUnescape(platform::QueryEscape(*query_text));
    FUZZ_CHECK(back.ok() && *back == *query_text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const web::Handler handler = BuildHandler();
  std::string_view rest = veskar::fuzz::AsText(data, size);

  auto next_line = [&rest]() {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  const std::string_view request_line = next_line();
  const std::size_t blank = request_line.find(' ');
  const std::string_view method = request_line.substr(0, blank);
  const std::string_view target =
      blank == std::string_view::npos ? std::string_view() : request_line.substr(blank + 1);

  platform::HeaderMap headers;
  while (!rest.empty()) {
    const std::string_view line = next_line();
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.Add(std::string(line.substr(0, colon)),
                std::string(platform::TrimSpace(line.substr(colon + 1))));
  }

  ReadURLParts(target);

  web::Request request;
  if (!target.empty() && target.front() == '/') {
    request = web::NewRequest(std::string(method), target, std::string(rest));
    request.headers = headers;
    request.host = headers.Get("Host");
  } else {
    auto bridged = veskar::native::desktop::NewBridgeRequest(method, target, headers);
    if (!bridged) return 0;
    request = std::move(*bridged);
    request.body = std::make_shared<web::StringBody>(std::string(rest));
  }
  FUZZ_CHECK(!request.path.empty() && request.path.front() == '/');

  const std::string range = headers.Get("Range");
  if (!range.empty()) {
    auto parsed = server::ParseRange(range, 1000);
    if (parsed && *parsed) FUZZ_CHECK((*parsed)->start + (*parsed)->length <= 1000);
  }
  (void)server::PickEncoding(headers.Get("Accept-Encoding"));
  (void)server::IsAllowedOrigin(headers.Get("Origin"));

  web::ResponseRecorder recorder;
  web::Serve(handler, request, recorder);
  FUZZ_CHECK(recorder.status() >= 100 && recorder.status() <= 599);

  const std::string location = headers.Get("Location");
  if (!location.empty()) (void)veskar::native::desktop::RedirectPage(location);
  return 0;
}
