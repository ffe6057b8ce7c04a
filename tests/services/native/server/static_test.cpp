// The embedded static tree under /static/.

#include <gtest/gtest.h>

#include <string>

#include "services/native/server/static_handler.h"
#include "services/native/static/static_files.h"
#include "services/native/web/recorder.h"

namespace veskar::native::server {
namespace {

// Exercises the /static/ handler in three ways: ParseRange turning a Range header into a start and
// length for a given size, CleanPath normalising request paths, and whole requests sent through
// the handler that Static() returns. The fixture builds that handler before each test. It sends
// every request through web::Serve into a fresh ResponseRecorder and keeps each recorder alive, so
// one test can hold several results at once. Expected bodies, lengths, ETags and listings are read
// back from the embedded table through static_files::Find and List, so the checks follow whatever
// content ships rather than fixed bytes.
TEST(ParseRange, Table) {
  struct Case {
    const char* header;
    std::size_t size;
    bool ok;
    bool whole;
    std::size_t start, length;
  };
  // A case with ok true and whole true means the header is accepted but names no single range, so
  // the whole file is served, as with the two-range "bytes=0-0,5-6". For size 100: "bytes=-5" is a
  // suffix giving start 95 and length 5, "bytes=-500" is clipped to the whole 100 bytes,
  // "bytes=10-5000" is clipped to length 90, and "bytes=100-" starts at the size and is rejected.
  const Case cases[] = {
      {"bytes=0-9", 100, true, false, 0, 10},      {"bytes=90-", 100, true, false, 90, 10},
      {"bytes=-5", 100, true, false, 95, 5},       {"bytes=-500", 100, true, false, 0, 100},
      {"bytes=10-5000", 100, true, false, 10, 90}, {"bytes=0-0,5-6", 100, true, true, 0, 0},
      {"bytes=100-", 100, false, false, 0, 0},     {"bytes=5-4", 100, false, false, 0, 0},
      {"bytes=-0", 100, false, false, 0, 0},       {"items=0-1", 100, false, false, 0, 0},
      {"bytes=x-1", 100, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    auto r = ParseRange(c.header, c.size);
    // ParseRange returns an error for an unusable header, and otherwise an optional that is empty
    // when the whole file should be sent.
    ASSERT_EQ(r.ok(), c.ok);
    if (!c.ok) continue;
    ASSERT_EQ(!r->has_value(), c.whole);
    if (c.whole) continue;
    EXPECT_EQ((*r)->start, c.start);
    EXPECT_EQ((*r)->length, c.length);
  }
}

TEST(CleanPath, NeverLeavesTheRoot) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A ".." above the root is dropped instead of climbing out, so "/../../etc/passwd" stays under
  // the root as "/etc/passwd". Repeated and trailing slashes collapse, and an empty path becomes
  // "/".
  const Case cases[] = {{"/js/chat.js", "/js/chat.js"},
                        {"/css/../js/./chat.js", "/js/chat.js"},
                        {"/../../etc/passwd", "/etc/passwd"},
                        {"//js//", "/js"},
                        {"", "/"}};
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

class StaticFiles : public ::testing::Test {
 protected:
  // An ASSERT failing inside SetUp ends the test before it runs, so no test body ever sees an
  // empty handler_.
  void SetUp() override {
    auto h = Static();
    ASSERT_TRUE(h) << h.error().message();
    handler_ = *h;
  }
  // Each recorder is held through unique_ptr, so a reference returned earlier stays valid when
  // recorders_ grows on a later call.
  web::ResponseRecorder& Get(std::string target,
                             std::vector<std::pair<std::string, std::string>> headers = {},
                             std::string method = "GET") {
    web::Request req = web::NewRequest(std::move(method), target);
    for (auto& [k, v] : headers) req.headers.Add(k, v);
    recorders_.push_back(std::make_unique<web::ResponseRecorder>());
    web::Serve(handler_, req, *recorders_.back());
    return *recorders_.back();
  }
  web::Handler handler_;
  std::vector<std::unique_ptr<web::ResponseRecorder>> recorders_;
};

TEST_F(StaticFiles, ServesFilesWithTypeLengthAndETag) {
  const static_files::File* file = static_files::Find("js/chat.js");
  ASSERT_NE(file, nullptr);
  // The "?v=dev" query has no effect on the lookup; the same file and ETag come back.
  web::ResponseRecorder& rec = Get("/static/js/chat.js?v=dev");
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(), file->data);
  const platform::HeaderMap h = rec.sent_headers();
  EXPECT_EQ(h.Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(h.Get("Content-Length"), std::to_string(file->data.size()));
  EXPECT_EQ(h.Get("ETag"), file->etag);
  EXPECT_EQ(h.Get("Accept-Ranges"), "bytes");
  // The ETag is the only validator sent; no modification time is offered.
  EXPECT_FALSE(h.Has("Last-Modified"));

  // HEAD sends the same Content-Length as GET but an empty body.
  web::ResponseRecorder& head = Get("/static/js/chat.js", {}, "HEAD");
  EXPECT_EQ(head.status(), 200);
  EXPECT_EQ(head.body(), "");
  EXPECT_EQ(head.sent_headers().Get("Content-Length"), std::to_string(file->data.size()));

  web::ResponseRecorder& svg = Get("/static/img/veskar-icon.svg");
  EXPECT_EQ(svg.sent_headers().Get("Content-Type"), "image/svg+xml");
}

TEST_F(StaticFiles, ConditionalAndRangeRequests) {
  const static_files::File* file = static_files::Find("js/chat.js");
  ASSERT_NE(file, nullptr);
  ASSERT_GT(file->data.size(), 10u);
  const std::string etag(file->etag);

  // An If-None-Match equal to the file's ETag gives 304 with no body, while a different tag falls
  // through to a normal 200.
  web::ResponseRecorder& not_modified = Get("/static/js/chat.js", {{"If-None-Match", etag}});
  EXPECT_EQ(not_modified.status(), 304);
  EXPECT_EQ(not_modified.body(), "");
  EXPECT_EQ(Get("/static/js/chat.js", {{"If-None-Match", "\"other\""}}).status(), 200);

  // "bytes=0-9" gives 206 with the first 10 bytes, and Content-Range reports the full size after
  // the slash.
  web::ResponseRecorder& part = Get("/static/js/chat.js", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(part.status(), 206);
  EXPECT_EQ(part.body(), file->data.substr(0, 10));
  EXPECT_EQ(part.sent_headers().Get("Content-Range"),
            "bytes 0-9/" + std::to_string(file->data.size()));
  EXPECT_EQ(part.sent_headers().Get("Content-Length"), "10");

  web::ResponseRecorder& unmet = Get("/static/js/chat.js", {{"Range", "bytes=99999999-"}});
  EXPECT_EQ(unmet.status(), 416);
  EXPECT_EQ(unmet.sent_headers().Get("Content-Range"),
            "bytes */" + std::to_string(file->data.size()));

  // A range for an older version is ignored: the whole new file comes back.
  EXPECT_EQ(Get("/static/js/chat.js", {{"Range", "bytes=0-9"}, {"If-Range", "\"old\""}}).status(),
            200);
  // An If-Range equal to the current ETag lets the range through, so the response is 206.
  EXPECT_EQ(Get("/static/js/chat.js", {{"Range", "bytes=0-9"}, {"If-Range", etag}}).status(), 206);
}

TEST_F(StaticFiles, FoldersPathsAndMethods) {
  // The expected listing is rebuilt from List("js") in the same order, so adding or removing files
  // keeps this check in step with the table.
  web::ResponseRecorder& listing = Get("/static/js/");
  EXPECT_EQ(listing.status(), 200);
  std::string want =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const std::string& name : static_files::List("js")) {
    want += "<a href=\"" + name + "\">" + name + "</a>\n";
  }
  want += "</pre>\n";
  EXPECT_EQ(listing.body(), want);
  EXPECT_NE(listing.body().find(">chat.js<"), std::string::npos);
  EXPECT_NE(Get("/static/").body().find("<a href=\"js/\">js/</a>"), std::string::npos);

  web::ResponseRecorder& no_slash = Get("/static/js");
  // The folder without its trailing slash redirects to the relative "js/", so relative links in
  // the listing resolve inside /static/js/.
  EXPECT_EQ(no_slash.status(), 301);
  EXPECT_EQ(no_slash.sent_headers().Get("Location"), "js/");
  EXPECT_EQ(Get("/static/css/../js/./chat.js").status(), 200);
  // After cleaning, this path names nothing in the embedded tree, so it is a plain 404.
  EXPECT_EQ(Get("/static/../../etc/passwd").status(), 404);
  EXPECT_EQ(Get("/static/nothing.js").status(), 404);
  EXPECT_EQ(Get("/static/nothing.js").body(), "not found\n");
  web::ResponseRecorder& post = Get("/static/js/chat.js", {}, "POST");
  EXPECT_EQ(post.status(), 405);
  // Any method other than GET and HEAD is refused with 405, and Allow names the two accepted ones.
  EXPECT_EQ(post.sent_headers().Get("Allow"), "GET, HEAD");
}

}  // namespace
}  // namespace veskar::native::server
