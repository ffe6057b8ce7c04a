#include "services/native/cmd/desktop/scheme_bridge.h"

#include <webkit2/webkit2.h>

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "services/native/cmd/desktop/body_stream.h"
#include "services/native/cmd/desktop/bridge_http.h"
#include "services/native/cmd/desktop/byte_queue.h"
#include "services/native/cmd/desktop/main_thread.h"
#include "services/native/web/response.h"

namespace veskar::native::desktop {
namespace {

// A handler that writes this much without flushing is sent on as a stream.
constexpr std::size_t kCommitThreshold = 256 << 10;
// How far a streaming handler may run ahead of the page.
constexpr std::size_t kStreamCapacity = 1 << 20;

// Hands the answer to WebKit: on the main thread, with the content type set both ways.
void Deliver(MainRef request, ResponseHead head, std::string body,
             std::shared_ptr<ByteQueue> queue) {
  // All WebKit work happens inside the posted closure; length -1 marks a stream of unknown length,
  // while a whole body gives its exact size.
  PostToMain([request = std::move(request), head = std::move(head), body = std::move(body),
              queue = std::move(queue)]() mutable {
    GInputStream* stream = nullptr;
    gint64 length = -1;
    if (queue) {
      stream = NewBodyStream(std::move(queue));
    } else {
      length = static_cast<gint64>(body.size());
      // GLib's C interface: g_free releases the copy when the stream is done with it.
      GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), body.size()), body.size());
      stream = g_memory_input_stream_new_from_bytes(bytes);
      g_bytes_unref(bytes);
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    // An empty reason passes null rather than an empty phrase.
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(head.status),
                                          head.reason.empty() ? nullptr : head.reason.c_str());
    if (!head.content_type.empty()) {
      webkit_uri_scheme_response_set_content_type(response, head.content_type.c_str());
    }
    // The header map goes over as Soup headers, in addition to the content type set on the
    // response above.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : head.headers.entries()) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request.as<WebKitURISchemeRequest>(), response);
    // The response and stream references made here are dropped once WebKit has been handed the
    // response.
    g_object_unref(response);
    g_object_unref(stream);
  });
}

// The head of the service's plain-text error answer, as web::ReplyError writes it.
ResponseHead ErrorHead(int status) {
  // Matches what web::ReplyError sends, so bridge errors look like the router's own.
  ResponseHead head;
  head.status = status;
  head.reason = std::string(web::ReasonPhrase(status));
  head.content_type = std::string(web::kErrorContentType);
  web::SetErrorHeaders(head.headers);
  return head;
}

// The router's ResponseWriter for one scheme request. Used by the request's task alone.
class BridgeWriter final : public web::ResponseWriter {
 public:
  BridgeWriter(MainRef request, std::shared_ptr<CookieJar> jar,
               std::shared_ptr<NavigationPolicy> policy, platform::Context ctx,
               platform::CancelFunc cancel, std::string path)
      : request_(std::move(request)),
        jar_(std::move(jar)),
        policy_(std::move(policy)),
        ctx_(std::move(ctx)),
        cancel_(std::move(cancel)),
        path_(std::move(path)) {}

  platform::HeaderMap& headers() override { return pending_; }

  // Only the first call counts. The headers are copied into sent_ here, so later edits through
  // headers() do not change what is committed.
  void WriteHeader(int status) override {
    if (header_written_) return;
    header_written_ = true;
    status_ = status;
    sent_ = pending_;
    // An event stream goes out with its status: until WebKit holds the stream, a page that
    // stops it cannot reach the request's context, and a chat whose engine thinks for
    // minutes before its first line would keep spending model calls.
    if (sent_.Get("Content-Type").starts_with("text/event-stream")) Commit(true);
  }

  // Writing implies 200. Example: three 100 KiB writes buffer until the third reaches 300 KiB, at
  // least the 262144-byte threshold, and the response goes out as a stream.
  platform::Status Write(std::string_view bytes) override {
    if (gone_ || aborted_) return Gone();
    WriteHeader(200);
    if (discard_) return {};
    if (!committed_) {
      buffered_.append(bytes);
      if (buffered_.size() >= kCommitThreshold) Commit(true);
      return {};
    }
    // A failed queue write means the page stopped reading; gone_ stays set, and every later call
    // returns the same error.
    if (!queue_->Write(bytes, ctx_)) {
      gone_ = true;
      return Gone();
    }
    return {};
  }

  // A flush always commits as a stream, so even a few bytes reach the page now.
  platform::Status Flush() override {
    if (gone_ || aborted_) return Gone();
    WriteHeader(200);
    if (!committed_) Commit(true);
    return {};
  }

  bool CanFlush() const override { return true; }
  bool HeaderWritten() const override { return header_written_; }

  // Before commit, the writer is reset so the handler can send, say, an error instead; buffered
  // output is discarded. After commit, it marks the writer aborted and fails the queue.
  bool Abort() override {
    if (!committed_ && !aborted_) {
      // WebKit has been handed nothing yet: the handler may answer anew.
      header_written_ = false;
      status_ = 0;
      sent_ = platform::HeaderMap();
      buffered_.clear();
      return true;
    }
    aborted_ = true;
    // The page's read of the body fails once it has what was queued.
    if (queue_) queue_->Fail();
    return false;
  }

  // The handler has returned.
  void Finish() {
    // After an abort nothing more is sent; the queue already failed.
    if (aborted_) return;
    WriteHeader(200);
    // A response that never committed goes out whole with its length. A committed redirect has no
    // queue, so nothing is left to close.
    if (!committed_) {
      Commit(false);
    } else if (queue_) {
      queue_->Close();
    }
  }

 private:
  platform::Status Gone() const {
    // Aborts and a vanished page give different errors; only the latter is kind kCanceled.
    if (aborted_) return platform::Error("bridge: the response was aborted");
    return platform::Error("bridge: the page stopped reading", platform::ErrorKind::kCanceled);
  }

  void Commit(bool streaming) {
    committed_ = true;
    // Cookies go into the jar before anything is delivered, so the page's next request already
    // carries them.
    ResponseHead head = MapResponseHead(status_, sent_);
    for (const std::string& set_cookie : head.set_cookies) jar_->Absorb(path_, set_cookie);
    if (head.location) {
      // What the handler writes after a redirect is never shown; take it and drop it.
      discard_ = true;
      policy_->LearnRedirect(*head.location);
      DeliverRedirect(*head.location);
      return;
    }
    if (!streaming) {
      Deliver(request_, std::move(head), std::move(buffered_), nullptr);
      return;
    }
    // The task's cancel function is handed to the queue, which holds at most 1 MiB ahead of the
    // page.
    queue_ = std::make_shared<ByteQueue>(kStreamCapacity, cancel_);
    // The queue is empty, so this write never waits.
    if (!buffered_.empty()) queue_->Write(buffered_, ctx_);
    buffered_.clear();
    Deliver(request_, std::move(head), "", queue_);
  }

  void DeliverRedirect(const std::string& location) {
    // A redirect is answered with a 200 HTML page from RedirectPage, marked no-store. If the page
    // cannot be built, a 500 plain-text error goes out instead.
    auto page = RedirectPage(location);
    if (!page) {
      Deliver(request_, ErrorHead(500), web::ErrorBody(page.error().message()), nullptr);
      return;
    }
    ResponseHead head;
    head.status = 200;
    head.reason = std::string(web::ReasonPhrase(200));
    head.content_type = "text/html; charset=utf-8";
    head.headers.Set("Content-Type", head.content_type);
    head.headers.Set("Cache-Control", "no-store");
    Deliver(request_, std::move(head), std::move(*page), nullptr);
  }

  MainRef request_;
  std::shared_ptr<CookieJar> jar_;
  std::shared_ptr<NavigationPolicy> policy_;
  platform::Context ctx_;
  platform::CancelFunc cancel_;
  std::string path_;

  platform::HeaderMap pending_;
  platform::HeaderMap sent_;
  int status_ = 0;
  bool header_written_ = false;
  bool committed_ = false;
  bool discard_ = false;
  bool gone_ = false;
  bool aborted_ = false;
  std::string buffered_;
  std::shared_ptr<ByteQueue> queue_;
};

// Add rather than Set, so a header the page sends more than once keeps every value.
platform::HeaderMap RequestHeaders(WebKitURISchemeRequest* request) {
  platform::HeaderMap out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) out.Add(name, value);
  return out;
}

// The body whole, or nullopt when it holds more than kMaxBridgeBody bytes or cannot be read.
std::optional<std::string> RequestBody(WebKitURISchemeRequest* request, std::string& error) {
  // WebKit gives a new reference to the body stream, released at the end; no body yields an empty
  // string.
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  std::string body;
  if (stream == nullptr) return body;
  // Reads 64 KiB at a time on the calling thread, stopping as soon as the total passes
  // kMaxBridgeBody.
  char buffer[64 * 1024];
  std::optional<std::string> out;
  for (;;) {
    GError* err = nullptr;
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &err);
    if (n < 0) {
      error = err != nullptr ? err->message : "read failed";
      g_clear_error(&err);
      break;
    }
    if (n == 0) {
      out = std::move(body);
      break;
    }
    body.append(buffer, static_cast<std::size_t>(n));
    if (body.size() > kMaxBridgeBody) {
      // Serve matches this exact text to answer 413 instead of 400.
      error = "request body too large";
      break;
    }
  }
  g_object_unref(stream);
  return out;
}

void FinishWithError(WebKitURISchemeRequest* request, int status, std::string_view text) {
  // Deliver answers later on the main loop, so it takes its own reference to the request.
  Deliver(MainRef::Adopt(g_object_ref(request)), ErrorHead(status), web::ErrorBody(text), nullptr);
}

}  // namespace

SchemeBridge::SchemeBridge(web::Handler router, std::shared_ptr<CookieJar> jar,
                           std::shared_ptr<NavigationPolicy> policy,
                           std::shared_ptr<TaskGroup> tasks, platform::Logger log)
    : router_(std::move(router)),
      jar_(std::move(jar)),
      policy_(std::move(policy)),
      tasks_(std::move(tasks)),
      log_(std::move(log)) {}

void SchemeBridge::Register(WebKitWebContext* context) {
  // Passes this with no destroy function, so the bridge must outlive the context. The scheme is
  // marked secure and CORS-enabled in the security manager.
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer bridge) { OnRequest(request, bridge); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void SchemeBridge::OnRequest(WebKitURISchemeRequest* request, void* bridge) {
  static_cast<SchemeBridge*>(bridge)->Serve(request);
}

void SchemeBridge::Serve(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A missing method defaults to GET and a missing URI to "", leaving NewBridgeRequest to reject
  // what is malformed.
  auto built = NewBridgeRequest(method != nullptr ? method : "GET", uri != nullptr ? uri : "",
                                RequestHeaders(request));
  if (!built) {
    FinishWithError(request, 400, built.error().message());
    return;
  }
  std::string body_error;
  auto body = RequestBody(request, body_error);
  if (!body) {
    const bool too_large = body_error == "request body too large";
    FinishWithError(request, too_large ? 413 : 400, body_error);
    return;
  }
  auto shared = std::make_shared<web::Request>(std::move(*built));
  shared->body = std::make_shared<web::StringBody>(std::move(*body));
  // Cookies come from the jar and replace any Cookie header the page sent.
  if (std::string cookies = jar_->CookieHeader(shared->path); !cookies.empty()) {
    shared->headers.Set("Cookie", std::move(cookies));
  }
  // The task holds its own reference to the request, given back on the main thread when the last
  // copy goes.
  MainRef ref = MainRef::Adopt(g_object_ref(request));
  const bool started =
      tasks_->Start([router = router_, jar = jar_, policy = policy_, log = log_, shared, ref](
                        const platform::Context& ctx, const platform::CancelFunc& cancel) {
        web::Request& r = *shared;
        r.ctx = ctx;
        BridgeWriter writer(ref, jar, policy, ctx, cancel, r.path);
        // A thrown handler is logged; a 500 goes out only if nothing was written yet, otherwise
        // Finish ends what was started.
        try {
          router(r, writer);
        } catch (const std::exception& e) {
          log.Error("bridge_handler_failed", {{"path", r.path}, {"err", e.what()}});
          if (!writer.HeaderWritten()) web::ReplyError(writer, 500, "internal server error");
        } catch (...) {
          log.Error("bridge_handler_failed", {{"path", r.path}, {"err", "unknown exception"}});
          if (!writer.HeaderWritten()) web::ReplyError(writer, 500, "internal server error");
        }
        // Runs whether the router returned or threw, so every request gets an answer or a closed
        // stream.
        writer.Finish();
      });
  // When the task group refuses new work, the request is answered 503 at once.
  if (!started) FinishWithError(request, 503, "shutting down");
}

}  // namespace veskar::native::desktop
