#include "tests/fakes/fake_chat.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

namespace veskar::testing {
namespace {

using nlohmann::json;

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string DataLine(const json& payload) { return "data: " + Dump(payload) + "\n\n"; }

json ChoiceWith(json delta) {
  return json{{"choices", json::array({json{{"index", 0}, {"delta", std::move(delta)}}})}};
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool SendChunk(int fd, std::string_view bytes) {
  if (bytes.empty()) return true;  // an empty chunk would end the body
  char size[32];
  std::snprintf(size, sizeof(size), "%zx\r\n", bytes.size());
  return SendAll(fd, size) && SendAll(fd, bytes) && SendAll(fd, "\r\n");
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

// ---- Sse ----

Sse& Sse::Content(std::string_view text) {
  return Bytes(DataLine(ChoiceWith(json{{"content", std::string(text)}})));
}

Sse& Sse::ToolCall(int index, std::string_view id, std::string_view name,
                   const std::vector<std::string>& argument_fragments) {
  Delta(json{
      {"tool_calls",
       json::array({json{{"index", index},
                         {"id", std::string(id)},
                         {"type", "function"},
                         {"function", json{{"name", std::string(name)}, {"arguments", ""}}}}})}});
  for (const std::string& fragment : argument_fragments) {
    Delta(json{{"tool_calls", json::array({json{{"index", index},
                                                {"function", json{{"arguments", fragment}}}}})}});
  }
  return *this;
}

Sse& Sse::Delta(const json& delta) { return Bytes(DataLine(ChoiceWith(delta))); }

Sse& Sse::Finish(std::string_view reason) {
  return Bytes(DataLine(json{
      {"choices",
       json::array({json{
           {"index", 0}, {"delta", json::object()}, {"finish_reason", std::string(reason)}}})}}));
}

Sse& Sse::Event(const json& payload) { return Bytes(DataLine(payload)); }

Sse& Sse::Raw(std::string_view line) { return Bytes(std::string(line) + "\n"); }

Sse& Sse::Bytes(std::string bytes) {
  steps_.push_back(Step{Step::Kind::kWrite, std::move(bytes), {}});
  return *this;
}

Sse& Sse::Done() { return Bytes("data: [DONE]\n\n"); }

Sse& Sse::DropConnection() {
  steps_.push_back(Step{Step::Kind::kDrop, {}, {}});
  return *this;
}

Sse& Sse::Stall() {
  steps_.push_back(Step{Step::Kind::kStall, {}, {}});
  return *this;
}

Sse& Sse::Gate() {
  steps_.push_back(Step{Step::Kind::kGate, {}, {}});
  return *this;
}

Sse& Sse::Pause(std::chrono::milliseconds pause) {
  steps_.push_back(Step{Step::Kind::kPause, {}, pause});
  return *this;
}

// ---- ChatReply ----

ChatReply ChatReply::Stream(Sse sse) {
  ChatReply r;
  r.sse = std::move(sse);
  return r;
}

ChatReply ChatReply::Status(int status, std::string body, std::string retry_after) {
  ChatReply r;
  r.status = status;
  r.body = std::move(body);
  if (!retry_after.empty()) r.headers.emplace_back("Retry-After", std::move(retry_after));
  return r;
}

ChatReply ChatReply::HangUp() {
  ChatReply r;
  r.hang_up = true;
  return r;
}

// ---- ChatRequestRecord ----

bool ChatRequestRecord::HasHeader(std::string_view name) const {
  std::string want = Lower(name);
  for (const auto& [k, v] : headers) {
    if (Lower(k) == want) return true;
  }
  return false;
}

std::string ChatRequestRecord::Header(std::string_view name) const {
  std::string want = Lower(name);
  for (const auto& [k, v] : headers) {
    if (Lower(k) == want) return v;
  }
  return "";
}

std::vector<std::string> ChatRequestRecord::ToolNames() const {
  std::vector<std::string> names;
  if (!json.is_object() || !json.contains("tools") || !json["tools"].is_array()) return names;
  for (const auto& tool : json["tools"]) {
    const auto* name = tool.is_object() && tool.contains("function") && tool["function"].is_object()
                           ? &tool["function"]
                           : nullptr;
    if (name != nullptr && name->contains("name") && (*name)["name"].is_string()) {
      names.push_back((*name)["name"].get<std::string>());
    }
  }
  return names;
}

const nlohmann::json& ChatRequestRecord::Messages() const {
  static const nlohmann::json kNull;
  if (!json.is_object()) return kNull;
  auto it = json.find("messages");
  return it == json.end() ? kNull : *it;
}

// ---- ScriptedChat ----

std::vector<std::string> ScriptedChat::Call::ToolNames() const {
  std::vector<std::string> names;
  for (const json& tool : tools) {
    if (tool.contains("function") && tool["function"].contains("name")) {
      names.push_back(tool["function"]["name"].get<std::string>());
    }
  }
  return names;
}

ScriptedChat::Reply ScriptedChat::Text(std::string_view text, std::size_t fragment) {
  Reply r;
  for (std::size_t i = 0; i < text.size(); i += fragment) {
    ports::ChatChunk c;
    c.Content = std::string(text.substr(i, fragment));
    r.chunks.push_back(std::move(c));
  }
  ports::ChatChunk done;
  done.Done = true;
  r.chunks.push_back(std::move(done));
  return r;
}

ScriptedChat::Reply ScriptedChat::ToolCalls(std::vector<json> calls, std::string_view text) {
  Reply r = Text(text);
  r.chunks.back().ToolCalls = std::move(calls);
  return r;
}

ScriptedChat::Reply ScriptedChat::Empty() { return Text(""); }

ScriptedChat::Reply ScriptedChat::Fails(platform::Error error) {
  Reply r;
  r.error = std::move(error);
  return r;
}

ScriptedChat::Reply ScriptedChat::Broken(std::string_view text, platform::Error error) {
  Reply r = Text(text);
  r.chunks.back().Err = std::move(error);
  return r;
}

void ScriptedChat::Enqueue(Reply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_.push_back(std::move(reply));
}

std::vector<ScriptedChat::Call> ScriptedChat::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::size_t ScriptedChat::CallCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_.size();
}

platform::Result<std::shared_ptr<ports::ChatChunkQueue>> ScriptedChat::Stream(
    const platform::Context& ctx, const std::vector<json>& messages, const std::vector<json>& tools,
    const json& options) {
  Reply reply;
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(Call{messages, tools, options});
    if (replies_.empty()) return platform::Error("scripted chat: no reply scripted");
    reply = std::move(replies_.front());
    replies_.erase(replies_.begin());
  }
  if (std::optional<platform::Error> err = ctx.Err()) return *err;
  if (reply.error) return *reply.error;
  if (reply.stall) {
    while (platform::SleepFor(ctx, std::chrono::hours(1))) {
    }
    return *ctx.Err();
  }
  auto queue = std::make_shared<ports::ChatChunkQueue>(reply.chunks.size() + 1);
  for (ports::ChatChunk& chunk : reply.chunks) queue->Push(std::move(chunk));
  queue->Close();
  return queue;
}

ScriptedChat::Reply ScriptedChat::Stalls() {
  Reply r;
  r.stall = true;
  return r;
}

json StreamToolCall(std::string_view id, std::string_view name, std::string_view arguments) {
  return json{
      {"id", std::string(id)},
      {"type", "function"},
      {"function", json{{"name", std::string(name)}, {"arguments", std::string(arguments)}}}};
}

// ---- strict history ----

std::string StrictHistoryFault(const json& messages) {
  if (!messages.is_array()) return "messages is not an array";
  std::set<std::string> pending;
  for (const json& m : messages) {
    std::string role = m.is_object() && m.contains("role") && m["role"].is_string()
                           ? m["role"].get<std::string>()
                           : "";
    if (role == "tool") {
      auto id = m.find("tool_call_id");
      if (id == m.end() || !id->is_string() || id->get<std::string>().empty()) {
        return "tool message without tool_call_id";
      }
      if (pending.erase(id->get<std::string>()) == 0) {
        return "tool message for an unknown call " + id->get<std::string>();
      }
      continue;
    }
    if (!pending.empty()) return "tool call " + *pending.begin() + " has no tool message";
    if (role == "assistant" && m.contains("tool_calls") && m["tool_calls"].is_array()) {
      for (const json& call : m["tool_calls"]) {
        auto id = call.is_object() ? call.find("id") : call.end();
        if (!call.is_object() || id == call.end() || !id->is_string() ||
            id->get<std::string>().empty()) {
          return "assistant tool call without id";
        }
        // Such servers take a call back only in the form they stream it.
        auto type = call.find("type");
        if (type == call.end() || *type != "function") return "assistant tool call without type";
        auto fn = call.find("function");
        if (fn == call.end() || !fn->is_object() || !fn->contains("name") ||
            !(*fn)["name"].is_string() || !fn->contains("arguments") ||
            !(*fn)["arguments"].is_string()) {
          return "assistant tool call whose arguments are not a JSON text";
        }
        const json arguments =
            json::parse((*fn)["arguments"].get<std::string>(), nullptr, /*allow_exceptions=*/false);
        if (!arguments.is_object()) {
          return "assistant tool call whose arguments text is not a JSON object";
        }
        pending.insert(id->get<std::string>());
      }
    }
  }
  if (!pending.empty()) return "tool call " + *pending.begin() + " has no tool message";
  return "";
}

// ---- FakeChatServer ----

FakeChatServer::FakeChatServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("fake chat: socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("fake chat: bind failed");
  }
  socklen_t len = sizeof(addr);
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

FakeChatServer::~FakeChatServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    released_ = true;
  }
  cv_.notify_all();
  accept_thread_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(mu_);
    connections.swap(connections_);
  }
  for (std::thread& t : connections) t.join();
  ::close(listen_fd_);
}

std::string FakeChatServer::BaseURL() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/v1";
}

void FakeChatServer::When(Predicate predicate, ChatReply reply, int times) {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.push_back(Rule{std::move(predicate), std::move(reply), times});
}

void FakeChatServer::Enqueue(ChatReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(reply));
}

void FakeChatServer::SetDefault(ChatReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  default_ = std::move(reply);
}

void FakeChatServer::SetKeepAlive(bool keep_alive) {
  std::lock_guard<std::mutex> lock(mu_);
  keep_alive_ = keep_alive;
}

std::size_t FakeChatServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_accepted_;
}

void FakeChatServer::SetStrict(bool strict) {
  std::lock_guard<std::mutex> lock(mu_);
  strict_ = strict;
}

std::vector<ChatRequestRecord> FakeChatServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::size_t FakeChatServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.size();
}

void FakeChatServer::Step() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++gate_permits_;
  }
  cv_.notify_all();
}

void FakeChatServer::Release() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

bool FakeChatServer::WaitClientsGone(std::size_t n, std::chrono::milliseconds watchdog) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, watchdog, [&] { return clients_gone_ >= n; });
}

bool FakeChatServer::WaitRequests(std::size_t n, std::chrono::milliseconds watchdog) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, watchdog, [&] { return requests_.size() >= n; });
}

void FakeChatServer::NoteClientGone() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++clients_gone_;
  }
  cv_.notify_all();
}

void FakeChatServer::AcceptLoop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    ++connections_accepted_;
    connections_.emplace_back([this, fd] {
      Serve(fd);
      ::close(fd);
    });
  }
}

bool FakeChatServer::ClientGone(int fd) const {
  pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

bool FakeChatServer::WaitWhileConnected(int fd, const std::function<bool()>& ready) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (stopping_) return false;
    if (ready()) return true;
    lock.unlock();
    bool gone = ClientGone(fd);
    lock.lock();
    if (gone) {
      ++clients_gone_;
      cv_.notify_all();
      return false;
    }
    cv_.wait_for(lock, std::chrono::milliseconds(5));
  }
}

ChatReply FakeChatServer::Choose(const ChatRequestRecord& request) {
  std::lock_guard<std::mutex> lock(mu_);
  if (strict_) {
    std::string fault = StrictHistoryFault(request.Messages());
    if (!fault.empty()) {
      return ChatReply::Status(400, Dump(json{{"error", json{{"message", fault}}}}));
    }
  }
  for (Rule& rule : rules_) {
    if (rule.times == 0 || !rule.predicate(request)) continue;
    if (rule.times > 0) --rule.times;
    return rule.reply;
  }
  if (!queue_.empty()) {
    ChatReply reply = std::move(queue_.front());
    queue_.erase(queue_.begin());
    return reply;
  }
  if (default_) return *default_;
  return ChatReply::Status(400, "no scripted reply");
}

void FakeChatServer::Serve(int fd) {
  std::string buffer;
  while (ServeOne(fd, buffer)) {
  }
}

bool FakeChatServer::ServeOne(int fd, std::string& buffer) {
  std::size_t header_end = std::string::npos;
  char chunk[16384];
  auto read_more = [&]() -> bool {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_) return false;
      }
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 20);
      if (r == 0) continue;
      if (r < 0) return false;
      ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  };
  while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > (1 << 20) || !read_more()) return false;
  }
  ChatRequestRecord record;
  std::string_view head(buffer.data(), header_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::size_t sp1 = request_line.find(' ');
  std::size_t sp2 = request_line.find(' ', sp1 + 1);
  record.method = std::string(request_line.substr(0, sp1));
  record.path = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t content_length = 0;
  bool expect_continue = false;
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t next = head.find("\r\n", pos);
    if (next == std::string_view::npos) next = head.size();
    std::string_view line = head.substr(pos, next - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(Trim(line.substr(0, colon)));
      std::string value(Trim(line.substr(colon + 1)));
      if (Lower(name) == "content-length") content_length = std::stoul(value);
      if (Lower(name) == "expect" && Lower(value) == "100-continue") expect_continue = true;
      record.headers.emplace_back(std::move(name), std::move(value));
    }
    pos = next + 2;
  }
  if (expect_continue && !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
  std::size_t body_start = header_end + 4;
  while (buffer.size() - body_start < content_length) {
    if (!read_more()) return false;
  }
  record.body = buffer.substr(body_start, content_length);
  buffer.erase(0, body_start + content_length);
  nlohmann::ordered_json ordered =
      nlohmann::ordered_json::parse(record.body, nullptr, /*allow_exceptions=*/false);
  if (!ordered.is_discarded()) {
    if (ordered.is_object()) {
      for (const auto& item : ordered.items()) record.keys.push_back(item.key());
    }
    record.json = json::parse(record.body, nullptr, false);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(record);
  }
  cv_.notify_all();

  ChatReply reply = Choose(record);
  if (reply.hang_up) return false;
  if (reply.status != 200) {
    std::string head_out = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [k, v] : reply.headers) head_out += k + ": " + v + "\r\n";
    SendAll(fd, head_out + "\r\n" + reply.body);
    ::shutdown(fd, SHUT_WR);
    return false;
  }
  bool keep_alive;
  {
    std::lock_guard<std::mutex> lock(mu_);
    keep_alive = keep_alive_;
  }
  return WriteStream(fd, reply.sse, keep_alive) && keep_alive;
}

bool FakeChatServer::WriteStream(int fd, const Sse& sse, bool keep_alive) {
  if (!SendAll(fd, std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                               "Cache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n") +
                       (keep_alive ? "" : "Connection: close\r\n") + "\r\n")) {
    return false;
  }
  for (const Sse::Step& step : sse.steps()) {
    switch (step.kind) {
      case Sse::Step::Kind::kWrite:
        if (!SendChunk(fd, step.bytes)) {
          NoteClientGone();
          return false;
        }
        break;
      case Sse::Step::Kind::kDrop: {
        // A reset, not an orderly end: the client sees a read failure. A reset throws away
        // whatever the kernel has not sent yet, so first let the client's side acknowledge
        // every byte written (bounded), or a busy machine loses the last frames.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int unsent = 0;
        while (::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0 &&
               std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        return false;
      }
      case Sse::Step::Kind::kStall:
        if (!WaitWhileConnected(fd, [this] { return released_; })) return false;
        break;
      case Sse::Step::Kind::kGate:
        if (!WaitWhileConnected(fd, [this] {
              if (gate_permits_ == 0) return false;
              --gate_permits_;
              return true;
            })) {
          return false;
        }
        break;
      case Sse::Step::Kind::kPause: {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, step.pause, [this] { return stopping_; });
        break;
      }
    }
  }
  if (!SendAll(fd, "0\r\n\r\n")) return false;
  if (!keep_alive) ::shutdown(fd, SHUT_WR);
  return true;
}

}  // namespace veskar::testing
