/*
 * Serves POST /chat. Chat reads and size-checks the body, requires a non-empty messages array,
 * passes the gate, picks an inference adapter from X-Inference-Mode and relays the adapter's
 * server-sent events line by line. Gate and PickAdapter may answer the request themselves, so Chat
 * returns as soon as either says so. A failure before the 200 becomes a 502 whose text names the
 * mode and status. After the 200, RelayLines can only append an error frame to the stream. Once
 * the upstream stream is open, it is closed on each path that follows.
 */
#include <string>
#include <utility>

#include "platform/json.h"
#include "platform/text.h"
#include "platform/url.h"
#include "services/native/handler/handlers.h"
#include "services/native/handler/handlers_internal.h"

namespace veskar::native::handler {

std::optional<std::size_t> CountMessages(std::string_view body) {
  auto parsed = platform::ParseJson(body);
  if (!parsed) return std::nullopt;
  // A JSON null counts as zero messages rather than an error, which Chat then refuses.
  if (parsed->is_null()) return 0;
  if (!parsed->is_object()) return std::nullopt;
  auto it = parsed->find("messages");
  // A missing or null messages member counts as zero; only a value that is present and not an
  // array is refused.
  if (it == parsed->end() || it->is_null()) return 0;
  if (!it->is_array()) return std::nullopt;
  return it->size();
}

namespace {

// What the caller is told when an answer fails after its 200 went out. Error texts name
// the failing step and the address without its query or user info, never a key.
std::string StreamFailureMessage(std::string_view mode, const platform::Error& error) {
  std::string what;
  // An unknown mode gets the generic lead. The cause after it is cut to kStreamErrorCauseLimit
  // bytes by CutUTF8.
  if (mode == "local_brain") {
    what = "the in-process assistant failed: ";
  } else if (mode == "cloud") {
    what = "the hosted back end's answer broke off: ";
  } else if (mode == "ollama") {
    what = "the Ollama server's answer broke off: ";
  } else {
    what = "the answer broke off: ";
  }
  return what + std::string(platform::CutUTF8(error.message(), kStreamErrorCauseLimit));
}

// After the status in the 502 text: its reason phrase, or, when no reply came (status 0),
// why: the innermost cause of the failure ("connection refused"), which names neither the
// address nor a key.
std::string UpstreamReason(int status, const platform::Error& error) {
  // A nonzero status means a reply came, so its reason phrase is enough.
  if (status != 0) return std::string(web::ReasonPhrase(status));
  const platform::Error* leaf = &error;
  while (leaf->cause() != nullptr) leaf = leaf->cause();
  return std::string(platform::CutUTF8(leaf->message(), kStreamErrorCauseLimit));
}

}  // namespace

std::string StreamErrorFrame(std::string_view message) {
  nlohmann::ordered_json frame;
  frame["error"] = nlohmann::ordered_json{{"message", std::string(message)}};
  // One SSE data line followed by a blank line, which ends the event for the reader.
  return "data: " + inference::MarshalChunk(frame) + "\n\n";
}

bool IsLocalhostOllama(std::string_view address, const config::EnvLookup& env) {
  // Read on every call, so a changed variable takes effect at once. Any value other than exactly
  // "1" is ignored.
  std::optional<std::string> allow = env("VESKAR_ALLOW_REMOTE_OLLAMA");
  if (allow && *allow == "1") return true;
  auto url = platform::URL::Parse(address);
  // An address that does not parse is refused, not defaulted.
  if (!url) return false;
  return platform::IsLoopbackHost(url->host);
}

GateResult Handlers::Gate(web::ResponseWriter& w, const web::Request& r) const {
  // With the gate off, the empty token is what the cloud adapter receives.
  if (!AuthEnabled) return {"", true};
  if (Sessions) {
    std::optional<auth::Session> session = Sessions->Load(r);
    // A session that loads but lacks the tester role gets the same 401 as no session at all.
    if (session && session->IsTester()) return {std::move(session->id_token), true};
  }
  w.headers().Set("Content-Type", "application/json");
  w.WriteHeader(401);
  (void)w.Write(kGateRefusal);
  return {"", false};
}

std::unique_ptr<inference::Adapter> Handlers::PickAdapter(web::ResponseWriter& w,
                                                          const web::Request& r,
                                                          const std::string& id_token) const {
  const std::string mode = r.headers.Get("X-Inference-Mode");
  if (mode == "ollama") {
    std::string address = r.headers.Get("X-Ollama-URL");
    // An empty header, not only a missing one, falls back to the default local server.
    if (address.empty()) address = std::string(kDefaultOllamaURL);
    if (!IsLocalhostOllama(address, Env)) {
      Log.Warn("chat_ssrf_blocked",
               {{"url", address},
                {"hint", "set VESKAR_ALLOW_REMOTE_OLLAMA=1 to allow non-localhost Ollama hosts"}});
      web::ReplyError(
          w, 400,
          "X-Ollama-URL must point at localhost (set VESKAR_ALLOW_REMOTE_OLLAMA=1 to override)");
      return nullptr;
    }
    std::string model = r.headers.Get("X-Ollama-Model");
    if (model.empty()) model = std::string(kDefaultOllamaModel);
    // OllamaHTTP is dereferenced here, so it must not be null whenever Ollama mode is requested.
    return std::make_unique<inference::Ollama>(std::string(platform::TrimRightRunes(address, "/")),
                                               std::move(model), *OllamaHTTP);
  }
  if (mode == "local_brain") {
    if (Engine) return std::make_unique<inference::LocalBrain>(Engine);
    // Without an Engine this only warns; control falls through to the cloud adapter below.
    Log.Warn("chat_local_brain_unavailable",
             {{"hint",
               "Engine is nil — this build was not started with an in-process brain; falling "
               "back to cloud"}});
  }
  // Every other mode value, an empty or unknown one included, gets the cloud adapter.
  return std::make_unique<inference::Cloud>(API, id_token);
}

void Handlers::Chat(web::Request& r, web::ResponseWriter& w) const {
  if (r.method != "POST") {
    web::ReplyError(w, 405, "method not allowed");
    return;
  }
  auto body = web::ReadBody(r, kChatBodyCap);
  if (!body) {
    web::ReplyError(w, 400, "read body: " + body.error().message());
    return;
  }
  if (body->size() > kChatBodyWarn) {
    Log.Warn("chat_large_body",
             {{"bytes", body->size()}, {"hint", "client should truncate history"}});
  }
  std::optional<std::size_t> count = CountMessages(*body);
  // The body is checked before the gate, so a malformed body gets 400 even from a caller the gate
  // would refuse.
  if (!count || *count == 0) {
    web::ReplyError(w, 400, "expected JSON with non-empty messages[]");
    return;
  }
  GateResult gated = Gate(w, r);
  if (!gated.passed) {
    Log.Info("chat_gate_blocked", {{"reason", "missing-session-or-not-tester"}});
    return;
  }
  std::unique_ptr<inference::Adapter> adapter = PickAdapter(w, r, gated.id_token);
  if (!adapter) return;
  // From here on, the logs, error texts and headers carry the adapter's own name, not the
  // requested header.
  const std::string mode(adapter->Name());
  Log.Info("chat_dispatch", {{"mode", mode}, {"msg_count", *count}});

  // The body is moved into the adapter and not used again here.
  client::Streamed streamed = adapter->StreamSSE(r.ctx, std::move(*body));
  if (!streamed.ok()) {
    // A failed result without an error still needs a cause for the log and the 502 text.
    const platform::Error error = streamed.error.value_or(platform::Error("no stream"));
    Log.Warn("chat_upstream_failed",
             {{"mode", mode}, {"status", streamed.status}, {"error", error}});
    web::ReplyError(w, 502,
                    "upstream " + mode + " (" + std::to_string(streamed.status) +
                        "): " + UpstreamReason(streamed.status, error));
    return;
  }
  client::ByteStream& stream = *streamed.stream;
  // This is checked after the upstream stream is open, so that stream must be closed before
  // returning.
  if (!w.CanFlush()) {
    web::ReplyError(w, 500, "streaming unsupported");
    stream.Close();
    return;
  }
  platform::HeaderMap& h = w.headers();
  h.Set("Content-Type", "text/event-stream");
  h.Set("Cache-Control", "no-cache, no-transform");
  h.Set("Connection", "keep-alive");
  // These headers ask proxies and caches not to buffer or rewrite the event stream.
  h.Set("X-Accel-Buffering", "no");
  h.Set("X-Inference-Mode", mode);
  w.WriteHeader(200);
  // The relay's outcome is not used: whatever it is, the stream is closed and the response ends.
  RelayLines(stream, w, Log, mode);
  stream.Close();
}

RelayEnd RelayLines(client::ByteStream& stream, web::ResponseWriter& w, const platform::Logger& log,
                    std::string_view mode) {
  // Starts at 64 KiB and grows to the line limit; one allocation serves many lines.
  std::string buffer;
  buffer.reserve(64 * 1024);
  std::size_t start = 0;    // first byte of the line being gathered
  std::size_t scanned = 0;  // bytes after `start` known to hold no line feed
  char chunk[64 * 1024];
  bool between_events = true;  // the last line relayed was blank (or none was)

  auto emit = [&](std::string_view line) {
    // Dropping a CR that ends the line makes CRLF upstreams relay as plain LF lines.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (platform::Status st = w.Write(line); !st) {
      log.Debug("client_disconnect", {{"error", st.error()}});
      return false;
    }
    if (!w.Write("\n")) return false;
    (void)w.Flush();
    // A blank line closes an SSE event. read_failed uses this flag to decide whether to close an
    // open event before its error frame.
    between_events = line.empty();
    return true;
  };
  // The status is out, so the failure can only travel as a frame of its own; without it
  // the caller would take the cut stream for a whole (perhaps empty) answer.
  auto read_failed = [&](const platform::Error& error) {
    log.Warn("chat_proxy_read_err", {{"mode", std::string(mode)}, {"error", error}});
    // After a line such as "data: x", the frame starts with "\n" so the error is not folded into
    // that open event.
    std::string frame = between_events ? "" : "\n";
    frame += StreamErrorFrame(StreamFailureMessage(mode, error));
    if (w.Write(frame)) (void)w.Flush();
    return RelayEnd::kReadError;
  };

  for (;;) {
    // The search resumes past bytes already known to hold no line feed, so a long line arriving in
    // many chunks is not rescanned each time.
    const std::size_t lf = buffer.find('\n', start + scanned);
    if (lf != std::string::npos) {
      // This covers a line whose line feed has arrived; the check after the search covers one
      // still waiting for its line feed.
      if (lf - start > kMaxRelayLine) {
        return read_failed(
            platform::Error("relay: line longer than " + std::to_string(kMaxRelayLine) + " bytes",
                            platform::ErrorKind::kTooLarge));
      }
      if (!emit(std::string_view(buffer).substr(start, lf - start))) return RelayEnd::kClientGone;
      start = lf + 1;
      scanned = 0;
      continue;
    }
    // All bytes since `start` are now scanned, so the next search begins at the data appended
    // next.
    scanned = buffer.size() - start;
    if (scanned > kMaxRelayLine) {
      return read_failed(
          platform::Error("relay: line longer than " + std::to_string(kMaxRelayLine) + " bytes",
                          platform::ErrorKind::kTooLarge));
    }
    // Consumed lines are erased only when more must be read, so one erase serves every line found
    // in the previous chunk.
    if (start > 0) {
      buffer.erase(0, start);
      start = 0;
    }
    auto n = stream.Read(chunk, sizeof chunk);
    if (!n) return read_failed(n.error());
    // A zero read ends the stream. A final line without a line feed is still emitted, and emit
    // adds one.
    if (*n == 0) {
      if (buffer.empty()) return RelayEnd::kEnd;
      return emit(buffer) ? RelayEnd::kEnd : RelayEnd::kClientGone;
    }
    buffer.append(chunk, *n);
  }
}

void AddChatRoutes(web::Router& router, std::shared_ptr<const Handlers> handlers) {
  router.Handle("POST", "/chat",
                [handlers](web::Request& r, web::ResponseWriter& w) { handlers->Chat(r, w); });
}

}  // namespace veskar::native::handler
