#ifndef VESKAR_TESTS_FAKES_FAKE_HOSTED_BACKEND_H_
#define VESKAR_TESTS_FAKES_FAKE_HOSTED_BACKEND_H_

// A loopback stand-in for the product's hosted back end and its community-fits data
// origin, for the service, page and window tests (the page's default mode is the hosted
// one). Routes:
//   POST /v1/chat/completions  server-sent events, as an OpenAI-compatible service streams
//   GET  /health               {status, backend, model}
//   GET  /v1/stats             {runtime, tools_count, eval_pass_rate, eval_total, chat_model,
//                               version}
//   GET  /api/fits/search, POST /api/fits/detail   echo what they received
// Each route has switchable modes. Every request is recorded with its headers, so a test
// can tell the hosted client (token, product User-Agent) from a plain one; per-path hit
// counters serve the cache tests. "Slow" replies hold back until Release() or the
// destructor, so no test waits on a clock.
//
// The chat stream's lock-step mode writes each line only after the test calls Step(),
// which proves a relay passes lines on one by one: one that buffers never shows the
// line the test waits for.
//
// Thread-safe; the server answers on threads of its own. The destructor releases every
// held reply and stops the server.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/http_client.h"

namespace httplib {
class Server;
}

namespace veskar::testing {

struct HostedRequest {
  std::string method;
  std::string path;
  std::string target;  // with the query as sent
  platform::HeaderMap headers;
  std::string body;
};

class FakeHostedBackend {
 public:
  enum class ChatMode {
    kNormal,        // the chat lines, each followed by "\n"
    kCRLF,          // the chat lines, each followed by "\r\n"
    kLongLine,      // one data line of 2 MiB, then the chat lines
    kSlow,          // the chat lines with the slow pause between them
    kLockStep,      // each line only after a Step()
    kCutOff,        // the chat lines without the closing "data: [DONE]"
    kUnauthorized,  // 401 {"detail":"unauthorized"}
    kUnavailable,   // 503 with a 5,000-byte page
  };
  enum class HealthMode { kGood, kNotJSON, kError, kSlow };
  enum class StatsMode { kFull, kMissingKeys, kZeroTools, kNotOK, kSlow };
  enum class FitsMode { kEcho, kNotFoundHTML };

  FakeHostedBackend();
  ~FakeHostedBackend();
  FakeHostedBackend(const FakeHostedBackend&) = delete;
  FakeHostedBackend& operator=(const FakeHostedBackend&) = delete;

  int port() const { return port_; }
  std::string BaseURL() const;  // "http://127.0.0.1:PORT"

  void SetChatMode(ChatMode mode);
  // The lines of a normal answer, without line ends. The default is three frames
  // (content "Hello from the hosted back end", the stop chunk, "data: [DONE]"), each
  // followed by a blank line.
  void SetChatLines(std::vector<std::string> lines);
  void SetSlowPause(std::chrono::milliseconds pause);
  void SetHealthMode(HealthMode mode);
  void SetStatsMode(StatsMode mode);
  void SetFitsMode(FitsMode mode);

  // The default chat lines.
  static std::vector<std::string> DefaultChatLines();
  // The default chat stream as the relay passes it on ("\n" line ends).
  static std::string DefaultChatStream();
  // The replies of the good and full modes.
  static std::string GoodHealthBody();
  static std::string FullStatsBody();

  // Lock-step: lets one more line go.
  void Step();
  // Ends every held reply now and later.
  void Release();

  std::vector<HostedRequest> Requests() const;
  std::size_t Hits(std::string_view path) const;
  // Waits until `n` requests have arrived (false after the watchdog).
  bool WaitRequests(std::size_t n, std::chrono::milliseconds watchdog = std::chrono::seconds(30));

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_FAKES_FAKE_HOSTED_BACKEND_H_
