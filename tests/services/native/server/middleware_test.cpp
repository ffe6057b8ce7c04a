// The five middlewares, each over a tiny router, and their pure decisions as tables.

#include "services/native/server/middleware.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <set>
#include <stdexcept>
#include <string>

#include "platform/random_internal.h"
#include "services/native/web/recorder.h"

namespace veskar::native::server {
namespace {

// Each call appends a fresh recorder to keep and returns a reference into it. Because keep holds
// unique_ptrs, the recorder's address survives later push_backs that reallocate the vector, so
// references taken earlier in a test stay valid.
web::ResponseRecorder& Exchange(const web::Handler& h, web::Request req,
                                std::vector<std::unique_ptr<web::ResponseRecorder>>& keep) {
  keep.push_back(std::make_unique<web::ResponseRecorder>());
  web::Serve(h, req, *keep.back());
  return *keep.back();
}

// Decodes a whole or an unfinished compressed body. gzip selects the gzip wrapper; otherwise it
// uses the zlib wrapper that HTTP's deflate coding uses. It returns whatever inflate produced, so
// a body cut off after a sync flush, with no final block, still yields the text sent so far.
std::string Inflate(std::string_view data, bool gzip) {
  z_stream z{};
  // Window bits 15 is the largest window, and adding 16 tells zlib to expect a gzip header and
  // trailer instead of a zlib one.
  inflateInit2(&z, gzip ? 15 + 16 : 15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[4096];
  int rc = Z_OK;
  // The loop stops on the first result other than Z_OK: Z_STREAM_END after a complete stream, or
  // Z_BUF_ERROR once the input of an unfinished stream is used up.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_SYNC_FLUSH);
    // Only the bytes inflate wrote are kept. A 26-byte output leaves avail_out at 4070, so 4096 -
    // 4070 = 26 bytes are appended.
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return out;
}

TEST(ClientAddress, HeadersThenTheTransportWithoutPort) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string remote;
    std::string want;
  };
  // Read down the table: True-Client-IP wins over X-Real-IP, which wins over X-Forwarded-For, and
  // only the first X-Forwarded-For entry is used, trimmed of spaces. A value that is not a bare
  // address, such as one with a port or a garbage first entry, is skipped for the transport
  // address. That address has its port and IPv6 brackets removed, and one with no port, like
  // "app", stays as it is.
  const Case cases[] = {
      {{}, "10.1.2.3:5555", "10.1.2.3"},
      {{}, "[::1]:5555", "::1"},
      {{}, "app", "app"},
      {{{"X-Forwarded-For", "203.0.113.9, 10.0.0.1"}}, "127.0.0.1:1", "203.0.113.9"},
      {{{"X-Forwarded-For", " 203.0.113.9 "}}, "127.0.0.1:1", "203.0.113.9"},
      {{{"X-Real-IP", "198.51.100.7"}, {"X-Forwarded-For", "203.0.113.9"}},
       "127.0.0.1:1",
       "198.51.100.7"},
      {{{"True-Client-IP", "2001:db8::1"}, {"X-Real-IP", "198.51.100.7"}},
       "127.0.0.1:1",
       "2001:db8::1"},
      {{{"True-Client-IP", "not-an-ip"}, {"X-Real-IP", "198.51.100.7"}},
       "127.0.0.1:1",
       "198.51.100.7"},
      {{{"X-Real-IP", "198.51.100.7:80"}}, "127.0.0.1:9", "127.0.0.1"},
      {{{"X-Forwarded-For", "garbage, 203.0.113.9"}}, "127.0.0.1:9", "127.0.0.1"},
  };
  web::Router router;
  router.Use(ClientAddress());
  // The handler echoes the address the middleware stored in the request, so the body is the
  // decision under test.
  router.Handle("GET", "/",
                [](web::Request& r, web::ResponseWriter& w) { (void)w.Write(r.remote_addr); });
  const web::Handler h = router.Build();
  std::vector<std::unique_ptr<web::ResponseRecorder>> keep;
  for (const Case& c : cases) {
    web::Request req = web::NewRequest("GET", "/");
    req.remote_addr = c.remote;
    for (const auto& [k, v] : c.headers) req.headers.Add(k, v);
    EXPECT_EQ(Exchange(h, std::move(req), keep).body(), c.want) << c.remote;
  }
}

// The caller's X-Request-Id is used as is but never copied into the response headers. Ids
// generated for 50 requests must all differ, and none may be empty.
TEST(RequestID, KeepsTheCallersOrMakesAUniqueOneAndNeverSendsIt) {
  web::Router router;
  router.Use(RequestID());
  router.Handle("GET", "/",
                [](web::Request& r, web::ResponseWriter& w) { (void)w.Write(r.request_id); });
  const web::Handler h = router.Build();
  std::vector<std::unique_ptr<web::ResponseRecorder>> keep;
  web::Request given = web::NewRequest("GET", "/");
  given.headers.Set("X-Request-Id", "abc-1");
  web::ResponseRecorder& rec = Exchange(h, std::move(given), keep);
  EXPECT_EQ(rec.body(), "abc-1");
  EXPECT_FALSE(rec.sent_headers().Has("X-Request-Id"));
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) ids.insert(Exchange(h, web::NewRequest("GET", "/"), keep).body());
  EXPECT_EQ(ids.size(), 50u);
  EXPECT_FALSE(ids.contains(""));
}

// The failure guard lives for the whole test, so both routers are built and every request is
// served while it is in effect. Two separately built RequestID layers give five ids each, and all
// ten must differ, so ids cannot come from a sequence that restarts in each layer.
TEST(RequestID, WithoutRandomSourceTwoLayersStillMakeDistinctIds) {
  platform::detail::ScopedRandomFailure refuse;
  std::vector<std::unique_ptr<web::ResponseRecorder>> keep;
  std::set<std::string> ids;
  for (int layer = 0; layer < 2; ++layer) {
    web::Router router;
    router.Use(RequestID());
    router.Handle("GET", "/",
                  [](web::Request& r, web::ResponseWriter& w) { (void)w.Write(r.request_id); });
    const web::Handler h = router.Build();
    for (int i = 0; i < 5; ++i) ids.insert(Exchange(h, web::NewRequest("GET", "/"), keep).body());
  }
  EXPECT_EQ(ids.size(), 10u);
  EXPECT_FALSE(ids.contains(""));
}

// An exception thrown before anything is written becomes a 500 with a plain body. It also produces
// one error-level handler_panic record carrying the exception's message and a non-empty stack.
TEST(Recoverer, AThrowingHandlerGets500AndTheNextRequestWorks) {
  auto sink = std::make_shared<platform::CaptureSink>();
  web::Router router;
  router.Use(Recoverer(platform::Logger(sink)));
  router.Handle("GET", "/boom", [](web::Request&, web::ResponseWriter&) {
    throw std::runtime_error("index out of range");
  });
  router.Handle("GET", "/late", [](web::Request&, web::ResponseWriter& w) {
    (void)w.Write("partial");
    // Throws a value that is not a std::exception after a body write, so the recoverer must catch
    // that kind too, with bytes already gone out.
    throw 7;
  });
  router.Handle("GET", "/ok", [](web::Request&, web::ResponseWriter& w) { (void)w.Write("ok"); });
  const web::Handler h = router.Build();
  std::vector<std::unique_ptr<web::ResponseRecorder>> keep;
  web::ResponseRecorder& boom = Exchange(h, web::NewRequest("GET", "/boom"), keep);
  EXPECT_EQ(boom.status(), 500);
  EXPECT_EQ(boom.body(), "internal server error\n");
  auto records = sink->Find("handler_panic");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, platform::LogLevel::kError);
  EXPECT_EQ(records[0].Find("error")->String(), "index out of range");
  EXPECT_FALSE(records[0].Find("stack")->String().empty());
  // Once bytes went out the status stands; nothing is added.
  web::ResponseRecorder& late = Exchange(h, web::NewRequest("GET", "/late"), keep);
  EXPECT_EQ(late.status(), 200);
  EXPECT_EQ(late.body(), "partial");
  // The same built handler still serves a normal route after both throws.
  EXPECT_EQ(Exchange(h, web::NewRequest("GET", "/ok"), keep).body(), "ok");
}

TEST(Compress, ChoosesByTypeAndAcceptEncoding) {
  struct Case {
    const char* type;
    const char* accept;
    int status;
    const char* want;  // Content-Encoding, "" for none
  };
  // Read down the table: gzip is chosen over deflate whatever their order in Accept-Encoding, q=0
  // rules a coding out, and an unsupported or absent coding means none. Content-Type is matched
  // without its parameters and without regard to case. JSON, JavaScript, HTML, SVG and plain text
  // are compressed, while PNG and event streams are not. A 404 is compressed like a 200, but 204
  // and 304 carry no body and get no encoding.
  const Case cases[] = {
      {"application/json", "gzip", 200, "gzip"},
      {"application/json", "deflate, gzip", 200, "gzip"},
      {"application/json", "deflate", 200, "deflate"},
      {"application/json", "gzip;q=0, deflate", 200, "deflate"},
      {"application/json", "gzip;q=0", 200, ""},
      {"application/json", "br", 200, ""},
      {"application/json", "", 200, ""},
      {"text/javascript; charset=utf-8", "gzip", 200, "gzip"},
      {"TEXT/HTML; charset=utf-8", "gzip", 200, "gzip"},
      {"image/svg+xml", "gzip", 200, "gzip"},
      {"text/plain; charset=utf-8", "gzip", 404, "gzip"},
      {"image/png", "gzip", 200, ""},
      {"text/event-stream", "gzip", 200, ""},
      {"application/json", "gzip", 204, ""},
      {"application/json", "gzip", 304, ""},
  };
  std::vector<std::unique_ptr<web::ResponseRecorder>> keep;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " / " + c.accept + " / " + std::to_string(c.status));
    web::Router router;
    router.Use(Compress());
    // Copied out of the case so the handler lambda owns its own values.
    const std::string type = c.type;
    const int status = c.status;
    router.Handle("GET", "/", [type, status](web::Request&, web::ResponseWriter& w) {
      w.headers().Set("Content-Type", type);
      // This length counts the raw 26 letters. When the body is compressed, the middleware must
      // drop it, as checked below, since the compressed size differs.
      w.headers().Set("Content-Length", "26");
      w.WriteHeader(status);
      // 204 and 304 must have no body, so nothing is written for them.
      if (status != 204 && status != 304) (void)w.Write("abcdefghijklmnopqrstuvwxyz");
    });
    web::Request req = web::NewRequest("GET", "/");
    // An empty accept string means the request carries no Accept-Encoding header at all.
    if (*c.accept) req.headers.Set("Accept-Encoding", c.accept);
    web::ResponseRecorder& rec = Exchange(router.Build(), std::move(req), keep);
    const platform::HeaderMap h = rec.sent_headers();
    EXPECT_EQ(h.Get("Content-Encoding"), c.want);
    if (*c.want) {
      EXPECT_FALSE(h.Has("Content-Length"));
      EXPECT_EQ(h.Get("Vary"), "Accept-Encoding");
      // Decoding through the chosen wrapper proves the Content-Encoding header matches the bytes.
      EXPECT_EQ(Inflate(rec.body(), std::string(c.want) == "gzip"), "abcdefghijklmnopqrstuvwxyz");
    } else if (status != 204 && status != 304) {
      EXPECT_EQ(rec.body(), "abcdefghijklmnopqrstuvwxyz");
    }
  }
}

// A handler that sets its own Content-Encoding gets its bytes sent unchanged, even though the
// client accepts gzip and the type is compressible.
TEST(Compress, AnAlreadyEncodedBodyIsLeftAlone) {
  web::Router router;
  router.Use(Compress());
  router.Handle("GET", "/", [](web::Request&, web::ResponseWriter& w) {
    w.headers().Set("Content-Type", "application/json");
    w.headers().Set("Content-Encoding", "gzip");
    (void)w.Write("already");
  });
  web::Request req = web::NewRequest("GET", "/");
  req.headers.Set("Accept-Encoding", "gzip");
  std::vector<std::unique_ptr<web::ResponseRecorder>> keep;
  EXPECT_EQ(Exchange(router.Build(), std::move(req), keep).body(), "already");
}

// After each Flush, the bytes delivered so far must inflate to everything written up to that
// point, so a flush must make the compressor emit its pending output.
TEST(Compress, AFlushDeliversEverythingWrittenSoFar) {
  web::Router router;
  router.Use(Compress());
  // Set to the recorder just before serving; the handler reads it at each flush to see what has
  // gone out.
  web::ResponseRecorder* seen = nullptr;
  std::vector<std::string> after_flush;
  router.Handle("GET", "/", [&](web::Request&, web::ResponseWriter& w) {
    w.headers().Set("Content-Type", "text/plain");
    for (const char* part : {"first line\n", "second line\n"}) {
      (void)w.Write(part);
      (void)w.Flush();
      // Inflate accepts an unfinished stream, which is what delivered() holds mid-response.
      after_flush.push_back(Inflate(seen->delivered(), true));
    }
  });
  web::Request req = web::NewRequest("GET", "/");
  req.headers.Set("Accept-Encoding", "gzip");
  web::ResponseRecorder rec;
  seen = &rec;
  web::Serve(router.Build(), req, rec);
  EXPECT_EQ(after_flush, (std::vector<std::string>{"first line\n", "first line\nsecond line\n"}));
  EXPECT_EQ(Inflate(rec.body(), true), "first line\nsecond line\n");
}

// A body taken back before anything went out leaves no trace of the first try: the new
// answer is compressed once, with one Content-Encoding and the other layers' Vary intact.
TEST(Compress, AnAbortBeforeAnythingWentOutStartsAfresh) {
  // CORS is added too, so the test can check that its Vary value survives the abort alongside the
  // one from Compress.
  web::Router router;
  router.Use(Compress());
  router.Use(CORS());
  bool fresh = false;
  router.Handle("GET", "/", [&](web::Request&, web::ResponseWriter& w) {
    w.headers().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    (void)w.Write("{\"first\":");
    // Nothing was flushed, so Abort reports a fresh start and the partial JSON is dropped.
    fresh = w.Abort();
    web::ReplyError(w, 502, "second");
  });
  web::Request req = web::NewRequest("GET", "/");
  req.headers.Set("Accept-Encoding", "gzip");
  std::vector<std::unique_ptr<web::ResponseRecorder>> keep;
  web::ResponseRecorder& rec = Exchange(router.Build(), std::move(req), keep);
  EXPECT_TRUE(fresh);
  EXPECT_EQ(rec.status(), 502);
  EXPECT_EQ(Inflate(rec.body(), true), "second\n");
  const web::HeaderMap sent = rec.sent_headers();
  EXPECT_EQ(sent.Values("Content-Encoding"), std::vector<std::string>{"gzip"});
  // One Vary per layer, in this order, with no duplicates left from the aborted first try.
  EXPECT_EQ(sent.Values("Vary"), (std::vector<std::string>{"Origin", "Accept-Encoding"}));
  // The error reply replaces the handler's JSON type.
  EXPECT_EQ(sent.Get("Content-Type"), "text/plain; charset=utf-8");
}

// Once compressed bytes went out, an abort ends the stream as it is: no closing block of
// the compressor follows, so the body cannot be read as a whole one.
TEST(Compress, AnAbortAfterBytesWentOutEndsTheBodyBroken) {
  web::Router router;
  router.Use(Compress());
  bool fresh = true;
  bool later_write_failed = false;
  router.Handle("GET", "/", [&](web::Request&, web::ResponseWriter& w) {
    w.headers().Set("Content-Type", "application/json");
    (void)w.Write("{\"first\":");
    (void)w.Flush();
    fresh = w.Abort();
    // After such an abort, the writer refuses further writes.
    later_write_failed = !w.Write("1}").ok();
  });
  web::Request req = web::NewRequest("GET", "/");
  req.headers.Set("Accept-Encoding", "gzip");
  std::vector<std::unique_ptr<web::ResponseRecorder>> keep;
  web::ResponseRecorder& rec = Exchange(router.Build(), std::move(req), keep);
  EXPECT_FALSE(fresh);
  EXPECT_TRUE(later_write_failed);
  // The recorder marks the response as cut off rather than completed.
  EXPECT_TRUE(rec.broken());
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(Inflate(rec.delivered(), true), "{\"first\":");
  // A whole gzip stream ends with its 8-byte trailer after a final block; a sync flush's
  // empty block is the last thing here.
  EXPECT_TRUE(rec.delivered().ends_with(std::string("\x00\x00\xff\xff", 4)));
  // Nothing, not even a closing block, was added after the abort.
  EXPECT_EQ(rec.body(), rec.delivered());
}

TEST(CORS, PreflightsByOrigin) {
  struct Case {
    const char* origin;
    const char* method;
    const char* headers;
    bool allowed;
  };
  const Case cases[] = {
      {"http://localhost:5173", "POST", "Content-Type, X-Inference-Mode", true},
      {"http://127.0.0.1:8090", "POST", "x-ollama-url,X-Ollama-Model", true},
      {"http://localhost:1", "GET", "", true},
      {"http://localhost", "POST", "", false},
      {"http://localhost:", "POST", "", false},
      {"https://localhost:5173", "POST", "", false},
      {"http://localhost:5173.evil.test", "POST", "", false},
      {"http://localhost.evil.test:80", "POST", "", false},
      {"http://evil.test", "POST", "", false},
      {"http://localhost:5173", "DELETE", "", false},
      {"http://localhost:5173", "POST", "Authorization", false},
  };
  std::vector<std::unique_ptr<web::ResponseRecorder>> keep;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " " + c.method + " " + c.headers);
    web::Router router;
    router.Use(CORS());
    router.Handle("POST", "/chat",
                  [](web::Request&, web::ResponseWriter& w) { (void)w.Write("x"); });
    // The route exists only for POST, so without the middleware this OPTIONS request would get the
    // router's 405.
    web::Request req = web::NewRequest("OPTIONS", "/chat");
    req.headers.Set("Origin", c.origin);
    req.headers.Set("Access-Control-Request-Method", c.method);
    if (*c.headers) req.headers.Set("Access-Control-Request-Headers", c.headers);
    web::ResponseRecorder& rec = Exchange(router.Build(), std::move(req), keep);
    // Answered by the middleware, never by the router's 405.
    EXPECT_EQ(rec.status(), 204);
    const platform::HeaderMap h = rec.sent_headers();
    // An allowed preflight echoes the exact origin, sets a max age of 300 and echoes the requested
    // method. A refused one is still a 204, just without these headers.
    EXPECT_EQ(h.Get("Access-Control-Allow-Origin"), c.allowed ? c.origin : "");
    EXPECT_EQ(h.Has("Access-Control-Max-Age"), c.allowed);
    if (c.allowed) {
      EXPECT_EQ(h.Get("Access-Control-Max-Age"), "300");
      EXPECT_EQ(h.Get("Access-Control-Allow-Methods"), c.method);
    }
    // Credentials are never allowed, for any origin in the table.
    EXPECT_FALSE(h.Has("Access-Control-Allow-Credentials"));
  }
}

// CORS does not block a request from a refused origin: it is served normally, only without the
// CORS headers. An allowed origin is echoed back and may read the X-Request-ID and
// X-Inference-Mode response headers.
TEST(CORS, ActualRequestsExposeTheModeHeader) {
  web::Router router;
  router.Use(CORS());
  router.Handle("GET", "/x", [](web::Request&, web::ResponseWriter& w) { (void)w.Write("x"); });
  const web::Handler h = router.Build();
  std::vector<std::unique_ptr<web::ResponseRecorder>> keep;
  web::Request ok = web::NewRequest("GET", "/x");
  ok.headers.Set("Origin", "http://127.0.0.1:3000");
  const platform::HeaderMap allowed = Exchange(h, std::move(ok), keep).sent_headers();
  EXPECT_EQ(allowed.Get("Access-Control-Allow-Origin"), "http://127.0.0.1:3000");
  EXPECT_EQ(allowed.Get("Access-Control-Expose-Headers"), "X-Request-ID, X-Inference-Mode");
  EXPECT_FALSE(allowed.Has("Access-Control-Allow-Credentials"));
  web::Request bad = web::NewRequest("GET", "/x");
  bad.headers.Set("Origin", "http://evil.test");
  web::ResponseRecorder& refused = Exchange(h, std::move(bad), keep);
  EXPECT_EQ(refused.status(), 200);
  EXPECT_FALSE(refused.sent_headers().Has("Access-Control-Allow-Origin"));
  EXPECT_FALSE(refused.sent_headers().Has("Access-Control-Expose-Headers"));
}

}  // namespace
}  // namespace veskar::native::server
