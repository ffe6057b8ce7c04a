// The community-fits data proxy through the development server's socket, over the whole
// router (its middleware included): an origin reply that fails part-way is never passed
// on as a whole one. While the server's write buffer still holds all of it the page gets
// the 502; once bytes went out the connection ends without the reply's end. The origin is
// a loopback fake; nothing else is reached.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_byte_stream.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "services/native/server/router.h"
#include "tests/fakes/fake_raw_origin.h"
#include "tests/support/black_hole.h"
#include "tools/devserver/socket_server.h"

namespace veskar::devserver {
namespace {

using namespace std::chrono_literals;
using testing::RawReply;

constexpr const char* kUnavailable = "community-fits data source (cloud) unavailable\n";

// The router as the development server builds it, over one data client, on a socket.
class Served {
 public:
  Served(const std::string& data_url, const platform::HttpClient* data_http)
      : sink_(std::make_shared<platform::CaptureSink>()) {
    native::server::RouterDeps deps;
    const std::string dead = testing::DeadURL();
    deps.Config.APIBaseURL = dead;
    deps.Config.DataURL = data_url;
    deps.Config.GithubRepo = "owner/repo";
    deps.Log = platform::Logger(sink_);
    native::server::RouterOptions options;
    options.data_http = data_http;
    options.github_api_url = dead;
    auto router = native::server::NewRouter(std::move(deps), std::move(options));
    EXPECT_TRUE(router) << router.error().message();
    server_ = std::make_unique<SocketServer>(router ? *router : native::web::Handler(),
                                             platform::Logger(sink_));
    auto port = server_->Listen(0);
    EXPECT_TRUE(port) << port.error().message();
    port_ = port ? *port : 0;
    thread_ = std::thread([this] { server_->Serve(); });
  }
  ~Served() {
    server_->Stop();
    thread_.join();
  }

  std::string URL(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }
  const platform::CaptureSink& log() const { return *sink_; }

 private:
  std::shared_ptr<platform::CaptureSink> sink_;
  std::unique_ptr<SocketServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// What the page's side of the socket saw.
struct Seen {
  int status = 0;
  platform::HeaderMap headers;
  std::string body;
  std::optional<platform::Error> error;  // the reply did not end cleanly
};

Seen Fetch(const std::string& url, bool gzip) {
  platform::HttpClientOptions o;
  o.accept_gzip = gzip;
  o.timeout = 60s;  // only stops a hang, which the checks below then report
  const platform::HttpClient client(o);
  platform::HttpRequest req;
  req.url = url;
  req.headers.Set("X-Data-Mode", "cloud");
  Seen seen;
  platform::ByteStreamHandlers h;
  h.on_headers = [&](int status, const platform::HeaderMap& headers) {
    seen.status = status;
    seen.headers = headers;
    return true;
  };
  h.on_bytes = [&](std::string_view bytes) {
    seen.body.append(bytes);
    return true;
  };
  auto reply = platform::DoStreamBytes(client, platform::Context::Background(), req, h);
  if (!reply) seen.error = reply.error();
  return seen;
}

const platform::HttpClient& QuickDataHTTP() {
  static const platform::HttpClient client([] {
    platform::HttpClientOptions o;
    o.timeout = 1s;  // the stalled replies' limit, in place of the proxy's own
    o.follow_redirects = false;
    return o;
  }());
  return client;
}

struct Case {
  std::string name;
  RawReply reply;
  bool stalls;
  // 502 with this text, or empty: the origin's 200 begins and then breaks (`whole`: does not).
  std::string refusal;
  bool whole = false;
};

std::vector<Case> Cases() {
  const std::string small = R"({"fits":[1,)";  // 11 bytes
  // More than every buffer between the proxy and the page, and not compressible much.
  const std::string large = testing::NoiseText(600 << 10);
  return {
      {"short-small", RawReply::CutShort(small, 1000), false, kUnavailable},
      {"chunks-small", RawReply::BrokenChunked(small), false, kUnavailable},
      {"stall-small", RawReply::Stalled(small), true, kUnavailable},
      {"short-large", RawReply::CutShort(large, large.size() + 1000), false, ""},
      {"chunks-large", RawReply::BrokenChunked(large), false, ""},
      {"stall-large", RawReply::Stalled(large), true, ""},
      {"whole-large", RawReply::CutShort(large, large.size()), false, "", true},
      {"switching",
       RawReply::HeadOnly(101, "Switching Protocols", {"Upgrade: websocket", "Connection: Upgrade"},
                          "\x81\x05hello"),
       false, "community-fits data source (cloud) answered an interim status (HTTP 101)\n"},
      {"not-modified", RawReply::HeadOnly(304, "Not Modified"), false,
       "community-fits data source (cloud) answered not modified (HTTP 304)\n"},
  };
}

TEST(DataProxyOverTheSocket, ACutReplyIsNeverPassedOnAsWhole) {
  const std::vector<Case> cases = Cases();
  std::map<std::string, const Case*> by_target;
  for (const Case& c : cases) by_target["/api/fits/search?case=" + c.name] = &c;
  testing::FakeRawOrigin origin([&](const std::string& target) {
    auto it = by_target.find(target);
    return it != by_target.end() ? it->second->reply : RawReply::HeadOnly(404, "Not Found");
  });
  Served normal(origin.BaseURL(), nullptr);
  Served quick(origin.BaseURL(), &QuickDataHTTP());

  for (const bool gzip : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (gzip ? " (gzip)" : ""));
      const Served& served = c.stalls ? quick : normal;
      const Seen seen = Fetch(served.URL("/api/fits/search?case=" + c.name), gzip);
      if (!c.refusal.empty()) {
        EXPECT_FALSE(seen.error) << seen.error->message();
        EXPECT_EQ(seen.status, 502);
        EXPECT_EQ(seen.body, c.refusal);
        EXPECT_EQ(seen.headers.Get("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_FALSE(seen.headers.Has("X-Data-Mode"));
        continue;
      }
      EXPECT_EQ(seen.status, 200);
      EXPECT_EQ(seen.headers.Get("X-Data-Mode"), "cloud");
      const std::string large = testing::NoiseText(600 << 10);
      if (c.whole) {
        EXPECT_FALSE(seen.error) << seen.error->message();
        EXPECT_EQ(seen.body, large);
        continue;
      }
      EXPECT_TRUE(seen.error) << "a cut reply ended cleanly with " << seen.body.size() << " bytes";
      if (!seen.error) continue;
      // Ended by the server, not by the page's own watchdog.
      EXPECT_NE(seen.error->kind(), platform::ErrorKind::kTimeout) << seen.error->message();
      EXPECT_LE(seen.body.size(), large.size());
      EXPECT_EQ(seen.body, large.substr(0, seen.body.size()));
    }
  }
  EXPECT_TRUE(normal.log().Has("fits_cloud_proxy_failed"));
  EXPECT_TRUE(quick.log().Has("fits_cloud_proxy_failed"));
}

}  // namespace
}  // namespace veskar::devserver
