// The hosted back end's client and the byte streams every inference mode hands over.

#include "services/native/client/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "services/native/client/stream.h"
#include "tests/fakes/fake_hosted_backend.h"
#include "tests/support/black_hole.h"

namespace veskar::native::client {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeHostedBackend;

// Reads a stream to its end: the bytes, and the error it ended with ("" for a normal end).
std::pair<std::string, std::string> Drain(ByteStream& stream) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = stream.Read(buf, sizeof buf);
    // A failed read still hands back the bytes gathered before it, so a test can check the partial
    // body and the closing error together.
    if (!n) return {out, n.error().message()};
    // A zero-byte read is the normal end of the stream; it is never appended as data.
    if (*n == 0) return {out, ""};
    out.append(buf, *n);
  }
}

// The writer needs its own thread because each unbuffered Write waits until the reader takes its
// bytes. Drain on the main thread takes "hello " and then "world", and only then sees the writer's
// close error, which Read returns after all the data.
TEST(Pipe, WriteWaitsForTheReaderAndEndsWithTheWritersError) {
  auto pipe = std::make_shared<Pipe>();
  std::unique_ptr<ByteStream> reader = Pipe::Reader(pipe);
  std::thread writer([pipe] {
    EXPECT_TRUE(pipe->Write("hello "));
    EXPECT_TRUE(pipe->Write("world"));
    pipe->CloseWithError(platform::Error("engine: boom"));
  });
  auto [bytes, error] = Drain(*reader);
  // Join only after Drain: joining first would wait on a writer that is itself waiting for a
  // reader.
  writer.join();
  EXPECT_EQ(bytes, "hello world");
  EXPECT_EQ(error, "engine: boom");
}

TEST(Pipe, ClosingTheReaderFailsTheBlockedWriter) {
  auto pipe = std::make_shared<Pipe>();
  std::unique_ptr<ByteStream> reader = Pipe::Reader(pipe);
  std::thread writer([pipe] {
    // The first Write was waiting with no reader, and it fails once the reader is dropped. The
    // second Write fails too, so the failure stays in place for later writes.
    platform::Status st = pipe->Write("never read");
    EXPECT_FALSE(st);
    EXPECT_FALSE(pipe->Write("after"));
  });
  // The writer is blocked (nothing reads); dropping the reader must free it.
  reader.reset();
  writer.join();
}

TEST(Pipe, ABufferedPipeHoldsUpToItsCapacityAndKeepsOrder) {
  // Capacity 8: "12345678" fills the buffer exactly, so this Write finishes with no reader
  // attached yet.
  auto pipe = std::make_shared<Pipe>(8);
  // Fits: returns without a reader.
  EXPECT_TRUE(pipe->Write("12345678"));
  std::unique_ptr<ByteStream> reader = Pipe::Reader(pipe);
  std::thread writer([pipe] {
    EXPECT_TRUE(pipe->Write("abcdefghij"));  // waits for room twice over
    pipe->CloseWithError(platform::Error("upstream: reset"));
  });
  auto [bytes, error] = Drain(*reader);
  writer.join();
  // The buffered bytes come out first and the later 10-byte write follows them unchanged, so order
  // holds across the wait for room.
  EXPECT_EQ(bytes, "12345678abcdefghij");
  EXPECT_EQ(error, "upstream: reset");
}

TEST(Pipe, ClosingTheReaderFailsAWriterWaitingForRoom) {
  // "full" takes all 4 bytes of room, so "more" cannot fit and its Write must wait. Whether the
  // reader is dropped before or after the writer starts waiting, the Write must fail.
  auto pipe = std::make_shared<Pipe>(4);
  std::unique_ptr<ByteStream> reader = Pipe::Reader(pipe);
  EXPECT_TRUE(pipe->Write("full"));
  std::thread writer([pipe] { EXPECT_FALSE(pipe->Write("more")); });
  reader.reset();
  writer.join();
}

// Five seconds is the default timeout. The User-Agent value checked in the tests below comes from
// kUserAgent.
Client NewClient(const std::string& base, std::string token,
                 std::chrono::nanoseconds timeout = seconds(5)) {
  return Client(base, std::move(token), timeout, std::string(kUserAgent));
}

TEST(ClientStream, BearerChoiceAndHeaders) {
  struct Case {
    const char* name;
    const char* token;
    const char* bearer;
    const char* want_auth;  // "" = no header
  };
  // The per-call bearer wins over the configured token, and an empty bearer falls back to it. When
  // both are empty, no Authorization header is sent at all, which the Has check separates from an
  // empty one.
  const Case cases[] = {
      {"session bearer replaces the token", "cfg-token", "id-token", "Bearer id-token"},
      {"empty bearer sends the configured token", "cfg-token", "", "Bearer cfg-token"},
      {"neither sends none", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh fake, so Requests() holds only that case's single request.
    FakeHostedBackend backend;
    Client client = NewClient(backend.BaseURL(), c.token);
    Streamed s = client.StreamSSEAuth(platform::Context::Background(), "/v1/chat/completions",
                                      R"({"messages":[{"role":"user","content":"hi"}]})", c.bearer);
    ASSERT_TRUE(s.ok()) << s.error->message();
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(Drain(*s.stream).first, FakeHostedBackend::DefaultChatStream());
    auto reqs = backend.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& h = reqs[0].headers;
    EXPECT_EQ(h.Get("Authorization"), c.want_auth);
    EXPECT_EQ(h.Has("Authorization"), std::string(c.want_auth) != "");
    EXPECT_EQ(h.Get("User-Agent"), "Veskar-native/0.1 (+https://veskar.app)");
    EXPECT_EQ(h.Get("Accept"), "text/event-stream");
    EXPECT_EQ(h.Get("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].body, R"({"messages":[{"role":"user","content":"hi"}]})");
  }
}

TEST(ClientStream, ErrorStatusKeepsTheFirst1024BytesOfThePage) {
  FakeHostedBackend backend;
  backend.SetChatMode(FakeHostedBackend::ChatMode::kUnavailable);
  Streamed s = NewClient(backend.BaseURL(), "")
                   .StreamSSE(platform::Context::Background(), "/v1/chat/completions", "{}");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.status, 503);
  // The fake's 503 page is 6 + 4987 + 7 = 5000 bytes. The error keeps "api-py 503: " followed by
  // the first 1024 of them, so the closing "</html>" is cut off.
  const std::string page = "<html>" + std::string(4987, 'x') + "</html>";
  EXPECT_EQ(s.error->message(), "api-py 503: " + page.substr(0, 1024));
}

TEST(ClientStream, UnauthorizedCarriesItsStatus) {
  FakeHostedBackend backend;
  backend.SetChatMode(FakeHostedBackend::ChatMode::kUnauthorized);
  Streamed s = NewClient(backend.BaseURL(), "t")
                   .StreamSSE(platform::Context::Background(), "/v1/chat/completions", "{}");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.status, 401);
  EXPECT_EQ(s.error->message(), R"(api-py 401: {"detail":"unauthorized"})");
}

TEST(ClientStream, AStreamLongerThanTheRequestTimeoutIsNotCut) {
  FakeHostedBackend backend;
  // There is a 700 ms pause for each of three lines, so the body takes well over the 1 s client
  // timeout; the timeout must not end a transfer that is still sending.
  backend.SetChatMode(FakeHostedBackend::ChatMode::kSlow);
  backend.SetChatLines({"data: 1", "data: 2", "data: 3"});
  backend.SetSlowPause(milliseconds(700));
  Client client = NewClient(backend.BaseURL(), "", seconds(1));
  Streamed s = client.StreamSSE(platform::Context::Background(), "/v1/chat/completions", "{}");
  ASSERT_TRUE(s.ok()) << s.error->message();
  auto [bytes, error] = Drain(*s.stream);
  EXPECT_EQ(error, "");
  EXPECT_EQ(bytes, "data: 1\ndata: 2\ndata: 3\n");
}

TEST(ClientStream, NoReplyIsStatusZero) {
  // Nothing answers at the dead URL. Status 0 marks that no HTTP reply came at all, as opposed to
  // an error status, and the error is a transport one.
  Client client = NewClient(testing::DeadURL(), "");
  Streamed s = client.StreamSSE(platform::Context::Background(), "/v1/chat/completions", "{}");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(s.error->Is(platform::ErrorKind::kTransport)) << s.error->message();
}

TEST(ClientStream, ClosingTheStreamEndsTheUpstreamTransfer) {
  FakeHostedBackend backend;
  backend.SetChatMode(FakeHostedBackend::ChatMode::kLockStep);
  // In lock-step mode the fake releases one line per Step, so exactly one line is readable below.
  backend.Step();  // the first line only; the fake then holds until it is destroyed
  Client client = NewClient(backend.BaseURL(), "");
  Streamed s = client.StreamSSE(platform::Context::Background(), "/v1/chat/completions", "{}");
  ASSERT_TRUE(s.ok()) << s.error->message();
  char buf[4096];
  auto n = s.stream->Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), FakeHostedBackend::DefaultChatLines()[0] + "\n");
  // Close joins the request's thread; one that kept waiting on the fake would hang here.
  s.stream->Close();
  // Once closed, the stream reports an error on Read rather than a clean end.
  EXPECT_FALSE(s.stream->Read(buf, sizeof buf));
}

// Unlike StreamSSE, Get treats a 500 reply as a result, not an error. It still sends the
// configured token as a bearer along with the client's User-Agent.
TEST(ClientGet, ReadsAnyStatusWithTheClientsHeaders) {
  FakeHostedBackend backend;
  backend.SetHealthMode(FakeHostedBackend::HealthMode::kError);
  auto reply = NewClient(backend.BaseURL(), "cfg").Get(platform::Context::Background(), "/health");
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body, R"({"status":"error"})");
  auto reqs = backend.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].headers.Get("Authorization"), "Bearer cfg");
  EXPECT_EQ(reqs[0].headers.Get("User-Agent"), "Veskar-native/0.1 (+https://veskar.app)");
}

// A 200 ms timeout against the slow health endpoint fails with the timeout kind. Plain requests
// are bound by the limit that streaming is not.
TEST(ClientGet, PlainRequestsKeepTheConfiguredTimeout) {
  FakeHostedBackend backend;
  backend.SetHealthMode(FakeHostedBackend::HealthMode::kSlow);
  auto reply = NewClient(backend.BaseURL(), "", milliseconds(200))
                   .Get(platform::Context::Background(), "/health");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().Is(platform::ErrorKind::kTimeout)) << reply.error().message();
}

}  // namespace
}  // namespace veskar::native::client
