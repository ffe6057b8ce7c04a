#ifndef VESKAR_TESTS_FAKES_FAKE_CHAT_H_
#define VESKAR_TESTS_FAKES_FAKE_CHAT_H_

// A loopback OpenAI-compatible chat-completions server for tests, on a port the system
// picks. Written over plain sockets so a test controls every byte: streamed SSE replies
// (content deltas, fragmented tool-call deltas, raw lines, CRLF, over-long lines), error
// statuses before the first byte, a hang-up before the status, a reset mid-stream, a
// stall, and lock-step replies that write their next step only when the test says so.
// It records every request so tests can assert what the client sent.
//
// Replies are chosen by predicate first (rules in the order added, first match wins),
// then from the queue of scripted replies, then the default (400 "no scripted reply",
// which no client retries). In strict mode a request whose history a strict server would
// refuse (an assistant tool call without its tool message, id, type or arguments as JSON
// text, arguments text that does not decode as a JSON object, a tool message without a
// tool_call_id) is answered 400, as such servers do.
//
// Thread-safe; each connection is served on a thread of its own. The destructor ends
// every stall and gate, and joins every thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/ports/chat.h"
#include "platform/error.h"

namespace veskar::testing {

// The body of one streamed reply, step by step.
class Sse {
 public:
  struct Step {
    enum class Kind { kWrite, kDrop, kStall, kGate, kPause };
    Kind kind = Kind::kWrite;
    std::string bytes;
    std::chrono::milliseconds pause{0};
  };

  // data: {"choices":[{"index":0,"delta":{"content":text}}]}
  Sse& Content(std::string_view text);
  // A tool call spread over deltas: the first names index, id, type and function name
  // with empty arguments; then one delta per argument fragment with the index alone.
  Sse& ToolCall(int index, std::string_view id, std::string_view name,
                const std::vector<std::string>& argument_fragments);
  // data: {"choices":[{"index":0,"delta":delta}]}
  Sse& Delta(const nlohmann::json& delta);
  // data: {"choices":[{"index":0,"delta":{},"finish_reason":reason}]}
  Sse& Finish(std::string_view reason = "stop");
  // data: payload, then a blank line.
  Sse& Event(const nlohmann::json& payload);
  // The line as given followed by "\n" (write "\r" yourself for CRLF).
  Sse& Raw(std::string_view line);
  // Bytes as given, no line end added.
  Sse& Bytes(std::string bytes);
  // data: [DONE]
  Sse& Done();
  // Resets the connection here (no end of the chunked body): a read failure mid-stream.
  Sse& DropConnection();
  // Writes nothing more until Release() or until the client goes.
  Sse& Stall();
  // Waits for one Step() before going on (or until the client goes).
  Sse& Gate();
  Sse& Pause(std::chrono::milliseconds pause);

  const std::vector<Step>& steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

struct ChatReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;      // the body of a reply other than 200
  Sse sse;               // the body of a 200 reply
  bool hang_up = false;  // read the request, then close without a status line

  static ChatReply Stream(Sse sse);
  static ChatReply Status(int status, std::string body = "", std::string retry_after = "");
  static ChatReply HangUp();
};

struct ChatRequestRecord {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  nlohmann::json json;            // the parsed body; null when it is not JSON
  std::vector<std::string> keys;  // the body's top-level keys in the order sent

  bool HasHeader(std::string_view name) const;
  std::string Header(std::string_view name) const;  // "" when absent
  // The function names of the offered tools, in order.
  std::vector<std::string> ToolNames() const;
  const nlohmann::json& Messages() const;  // the messages array (or null)
};

class FakeChatServer {
 public:
  using Predicate = std::function<bool(const ChatRequestRecord&)>;

  FakeChatServer();
  ~FakeChatServer();
  FakeChatServer(const FakeChatServer&) = delete;
  FakeChatServer& operator=(const FakeChatServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT/v1": requests go to {base}/chat/completions.
  std::string BaseURL() const;

  // A reply for requests that match; `times` < 0 means every time.
  void When(Predicate predicate, ChatReply reply, int times = -1);
  void Enqueue(ChatReply reply);
  void SetDefault(ChatReply reply);
  void SetStrict(bool strict);
  // Off by default: every reply closes its connection. On: a streamed reply that ends
  // whole keeps it open for the next request, as a real service does; a client that
  // stops reading early must then close it.
  void SetKeepAlive(bool keep_alive);
  // Connections accepted so far.
  std::size_t ConnectionCount() const;

  std::vector<ChatRequestRecord> Requests() const;
  std::size_t RequestCount() const;

  // Lets one waiting (or future) gate go on.
  void Step();
  // Ends every stall, now and later.
  void Release();
  // Waits until `n` streamed replies have seen their client go away, or the watchdog
  // passes (false). The watchdog only guards against a hang; it is never the measure.
  bool WaitClientsGone(std::size_t n, std::chrono::milliseconds watchdog);
  // Waits until `n` requests have been recorded (false after the watchdog).
  bool WaitRequests(std::size_t n, std::chrono::milliseconds watchdog);

 private:
  struct Rule {
    Predicate predicate;
    ChatReply reply;
    int times;
  };

  void AcceptLoop();
  void Serve(int fd);
  // Reads and answers one request, `buffer` holding bytes read past the last one; true
  // when the connection stays open for another.
  bool ServeOne(int fd, std::string& buffer);
  ChatReply Choose(const ChatRequestRecord& request);
  // Writes one streamed reply; true when it ended whole (not dropped, the client still there).
  bool WriteStream(int fd, const Sse& sse, bool keep_alive);
  bool ClientGone(int fd) const;
  // Waits until `ready` holds, the client goes or the server stops; true when ready.
  bool WaitWhileConnected(int fd, const std::function<bool()>& ready);
  void NoteClientGone();

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread accept_thread_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool released_ = false;
  bool strict_ = false;
  bool keep_alive_ = false;
  std::size_t connections_accepted_ = 0;
  std::size_t gate_permits_ = 0;
  std::size_t clients_gone_ = 0;
  std::vector<Rule> rules_;
  std::vector<ChatReply> queue_;
  std::optional<ChatReply> default_;
  std::vector<ChatRequestRecord> requests_;
  std::vector<std::thread> connections_;
};

// An in-process chat (no HTTP) for loop and guard tests: each call takes the next
// scripted reply, already queued whole, and is recorded. Thread-safe.
class ScriptedChat : public ports::Chat {
 public:
  struct Reply {
    std::optional<platform::Error> error;  // Stream itself fails
    std::vector<ports::ChatChunk> chunks;
    bool stall = false;  // Stream waits until its context ends, then fails with its error
  };
  struct Call {
    std::vector<nlohmann::json> messages;
    std::vector<nlohmann::json> tools;
    nlohmann::json options;
    std::vector<std::string> ToolNames() const;
  };

  // Text in fragments of at most `fragment` bytes, then the done chunk.
  static Reply Text(std::string_view text, std::size_t fragment = 4);
  // Optional text, then the done chunk with these calls.
  static Reply ToolCalls(std::vector<nlohmann::json> calls, std::string_view text = "");
  static Reply Empty();
  static Reply Fails(platform::Error error);
  // A model that never answers: the call waits for its context to end.
  static Reply Stalls();
  // Text, then a done chunk that says the reply broke off.
  static Reply Broken(std::string_view text, platform::Error error);

  void Enqueue(Reply reply);
  std::vector<Call> Calls() const;
  std::size_t CallCount() const;

  platform::Result<std::shared_ptr<ports::ChatChunkQueue>> Stream(
      const platform::Context& ctx, const std::vector<nlohmann::json>& messages,
      const std::vector<nlohmann::json>& tools, const nlohmann::json& options) override;

 private:
  mutable std::mutex mu_;
  std::vector<Reply> replies_;
  std::vector<Call> calls_;
};

// A tool call as the stream gives it: {id, type "function", function {name, arguments}}.
nlohmann::json StreamToolCall(std::string_view id, std::string_view name,
                              std::string_view arguments);

// Why a strict server would refuse this message list, or "" when it would not.
std::string StrictHistoryFault(const nlohmann::json& messages);

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_FAKES_FAKE_CHAT_H_
