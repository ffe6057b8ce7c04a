#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/ascii.h"
#include "platform/http_byte_stream.h"

namespace veskar::platform {

namespace {

std::once_flag g_init_once;
CURLcode g_init_result = CURLE_OK;

constexpr long kMaxRedirects = 10;  // enough for any real chain; a loop fails fast
constexpr std::chrono::milliseconds kMaxPollWait{1000};

std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// RFC 9110 token characters: what a method or a header name may hold.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// A value must not end the header line early: no CR, LF or NUL.
bool IsFieldValue(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The process-wide share handle: DNS cache, connection pool and TLS sessions, so that
// requests from every thread reuse one pool of connections.
class Share {
 public:
  Share() : handle_(curl_share_init()) {
    if (handle_ == nullptr) return;
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::Lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  CURLSH* get() const { return handle_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->mutexes_[Slot(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->mutexes_[Slot(data)].unlock();
  }
  static std::size_t Slot(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  CURLSH* handle_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// Never destroyed: detached workers may still be mid-transfer while the process exits.
Share& ProcessShare() {
  static Share* share = new Share();
  return *share;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

class Slist {
 public:
  bool Append(const std::string& line) {
    curl_slist* head = curl_slist_append(list_.get(), line.c_str());
    if (head == nullptr) return false;
    list_.release();
    list_.reset(head);
    return true;
  }
  curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, SlistDeleter> list_;
};

// "Get", "Post": the operation as errors name it, only its first letter a capital.
std::string OpName(std::string_view method) {
  std::string op(method);
  for (std::size_t i = 1; i < op.size(); ++i) op[i] = ToLowerASCII(op[i]);
  return op;
}

// The URL as it may appear in an error text: no user info, no query, no fragment,
// since those are where credentials travel.
std::string RedactURL(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t host = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t path = std::min(url.find_first_of("/?#", host), url.size());
  const std::size_t end = std::min(url.find_first_of("?#", path), url.size());
  std::string_view authority = url.substr(host, path - host);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string out(url.substr(0, host));
  out.append(authority).append(url.substr(path, end - path));
  return out;
}

// Loopback and the test resolve names never go through a proxy: a proxy cannot reach
// this machine's loopback. Whatever no_proxy already lists is kept, because setting the
// option overrides the environment.
std::string NoProxyList(const std::vector<std::string>& resolve) {
  std::string list = "127.0.0.1,localhost,::1,[::1]";
  for (const std::string& entry : resolve) {
    std::string_view e(entry);
    if (!e.empty() && (e.front() == '+' || e.front() == '-')) e.remove_prefix(1);
    const std::size_t colon = e.find(':');
    if (colon == 0 || colon == std::string_view::npos) continue;
    list.append(",").append(e.substr(0, colon));
  }
  const char* env = std::getenv("no_proxy");
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  if (env != nullptr && *env != '\0') {
    std::string_view rest(env);
    while (!rest.empty()) {
      const std::size_t comma = std::min(rest.find(','), rest.size());
      const std::string_view item = TrimOWS(rest.substr(0, comma));
      if (item == "*") return "*";
      if (!item.empty()) list.append(",").append(item);
      rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
  }
  return list;
}

// State shared with libcurl's callbacks for one transfer.
struct Transfer {
  enum class Abort { kNone, kBodyTooLarge, kLineTooLong, kStopped, kContext, kException };

  Transfer(const Context& c, const HttpClientOptions& o, const StreamHandlers* s,
           const ByteHandler* b, CURL* e)
      : ctx(c), options(o), stream(s), on_bytes(b), easy(e) {}

  const Context& ctx;
  const HttpClientOptions& options;
  const StreamHandlers* stream;  // null when the body is read whole
  const ByteHandler* on_bytes;   // set: the streamed body goes out as it comes, not as lines
  CURL* easy;

  int status = 0;
  std::vector<std::pair<std::string, std::string>> raw_headers;
  bool body_started = false;
  bool headers_delivered = false;
  bool read_whole = true;
  std::string body;
  std::string pending;  // a line not yet ended by a line feed
  Abort abort = Abort::kNone;
  std::exception_ptr exception;

  HeaderMap Headers() const {
    HeaderMap map;
    for (const auto& [name, value] : raw_headers) map.Add(name, value);
    if (options.accept_gzip && EqualFoldASCII(map.Get("Content-Encoding"), "gzip")) {
      // Decoded here, so the headers must not invite a second decode.
      map.Del("Content-Encoding");
      map.Del("Content-Length");
    }
    return map;
  }

  int FinalStatus() const {
    long code = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0) {
      return static_cast<int>(code);
    }
    return status;
  }

  // False for an interim 1xx and for a redirect libcurl is about to follow.
  bool IsFinalResponse() const {
    if (status >= 100 && status < 200) return false;
    if (options.follow_redirects && status >= 300 && status < 400 && status != 304) {
      for (const auto& [name, value] : raw_headers) {
        if (EqualFoldASCII(name, "Location")) return false;
      }
    }
    return true;
  }

  void DeliverHeaders() {
    headers_delivered = true;
    read_whole = true;
    if (stream == nullptr) return;
    read_whole = stream->on_headers ? !stream->on_headers(FinalStatus(), Headers()) : false;
  }

  bool AppendWhole(std::string_view data) {
    if (options.max_body_bytes > 0 && body.size() + data.size() > options.max_body_bytes) {
      abort = Abort::kBodyTooLarge;
      return false;
    }
    body.append(data);
    return true;
  }

  // Hands one line to the caller; false stops the transfer.
  bool DeliverLine(std::string_view line) {
    if (ctx.Done()) {
      abort = Abort::kContext;
      return false;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > stream->max_line_bytes) {
      abort = Abort::kLineTooLong;
      return false;
    }
    if (stream->on_line && !stream->on_line(line)) {
      abort = Abort::kStopped;
      return false;
    }
    return true;
  }

  // Hands bytes to the caller as they came; false stops the transfer.
  bool DeliverBytes(std::string_view data) {
    if (ctx.Done()) {
      abort = Abort::kContext;
      return false;
    }
    if (!(*on_bytes)(data)) {
      abort = Abort::kStopped;
      return false;
    }
    return true;
  }

  bool FeedLines(std::string_view data) {
    // A trailing CR is dropped from a line, so a buffered line may hold one byte more.
    const std::size_t max_pending = stream->max_line_bytes + 1;
    while (!data.empty()) {
      const std::size_t lf = data.find('\n');
      if (lf == std::string_view::npos) {
        if (pending.size() + data.size() > max_pending) {
          abort = Abort::kLineTooLong;
          return false;
        }
        pending.append(data);
        return true;
      }
      const std::string_view piece = data.substr(0, lf);
      data.remove_prefix(lf + 1);
      bool more;
      if (pending.empty()) {
        more = DeliverLine(piece);
      } else {
        if (pending.size() + piece.size() > max_pending) {
          abort = Abort::kLineTooLong;
          return false;
        }
        pending.append(piece);
        more = DeliverLine(pending);
        pending.clear();
      }
      if (!more) {
        if (abort == Abort::kStopped) body.assign(data);  // what was not read as lines
        return false;
      }
    }
    return true;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t len = size * count;
    try {
      t->HeaderLine(std::string_view(data, len));
    } catch (...) {
      t->exception = std::current_exception();
      t->abort = Abort::kException;
      return 0;
    }
    return len;
  }

  void HeaderLine(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      // A new response: a redirect hop or an interim 1xx. Only the last one counts.
      raw_headers.clear();
      status = 0;
      const std::size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        int code = 0;
        for (std::size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
          if (line[i] < '0' || line[i] > '9') break;
          code = code * 10 + (line[i] - '0');
        }
        status = code;
      }
      return;
    }
    if (body_started) return;  // trailers
    const std::string_view text = TrimOWS(line);
    if (text.empty()) {
      // End of a header block: hand the status over now, before any body byte, so a
      // caller learns it even from a peer that then stalls.
      if (!headers_delivered && IsFinalResponse()) DeliverHeaders();
      return;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !raw_headers.empty()) {
      // Obsolete line folding: the line continues the previous value.
      raw_headers.back().second.append(" ").append(text);
      return;
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    raw_headers.emplace_back(std::string(TrimOWS(text.substr(0, colon))),
                             std::string(TrimOWS(text.substr(colon + 1))));
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t len = size * count;
    try {
      t->body_started = true;
      if (!t->headers_delivered) t->DeliverHeaders();
      const std::string_view chunk(data, len);
      const bool ok = t->read_whole            ? t->AppendWhole(chunk)
                      : t->on_bytes != nullptr ? t->DeliverBytes(chunk)
                                               : t->FeedLines(chunk);
      return ok ? len : 0;
    } catch (...) {
      t->exception = std::current_exception();
      t->abort = Abort::kException;
      return 0;
    }
  }
};

// Maps a failed transfer to an error: time-outs apart from other transport failures. A
// connection that could not be made names the system's reason ("connection refused"):
// libcurl's own text for it says only that it could not connect.
Error TransferError(CURLcode code, long os_errno, const char* detail, const std::string& op) {
  std::string cause = (detail != nullptr && *detail != '\0') ? detail : curl_easy_strerror(code);
  if (code == CURLE_COULDNT_CONNECT && os_errno != 0) {
    cause = std::error_code(static_cast<int>(os_errno), std::generic_category()).message();
    if (!cause.empty()) cause[0] = ToLowerASCII(cause[0]);
  }
  ErrorKind kind = ErrorKind::kTransport;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      kind = ErrorKind::kTimeout;
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY:
      kind = ErrorKind::kOther;
      break;
    default:
      break;
  }
  return Error::Wrap(op, Error(cause, kind));
}

}  // namespace

void HttpGlobalInit() {
  std::call_once(g_init_once, [] { g_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void HeaderMap::Add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

void HeaderMap::Set(std::string name, std::string value) {
  Del(name);
  Add(std::move(name), std::move(value));
}

void HeaderMap::Del(std::string_view name) {
  std::erase_if(entries_, [&](const auto& e) { return EqualFoldASCII(e.first, name); });
}

std::string HeaderMap::Get(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (EqualFoldASCII(key, name)) return value;
  }
  return "";
}

std::vector<std::string> HeaderMap::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : entries_) {
    if (EqualFoldASCII(key, name)) out.push_back(value);
  }
  return out;
}

bool HeaderMap::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const auto& e) { return EqualFoldASCII(e.first, name); });
}

HttpClient::HttpClient() : HttpClient(HttpClientOptions{}) {}

// Initialises libcurl too, so a program that forgot to is slower to start, not broken.
HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  HttpGlobalInit();
}

Result<HttpResponse> HttpClient::Do(const Context& ctx, const HttpRequest& request) const {
  return Perform(ctx, request, nullptr);
}

Result<HttpResponse> HttpClient::DoStream(const Context& ctx, const HttpRequest& request,
                                          const StreamHandlers& handlers) const {
  return Perform(ctx, request, &handlers);
}

namespace {

Result<HttpResponse> PerformTransfer(const HttpClientOptions& options, const Context& ctx,
                                     const HttpRequest& request, const StreamHandlers* stream,
                                     const ByteHandler* on_bytes);

}  // namespace

Result<HttpResponse> HttpClient::Perform(const Context& ctx, const HttpRequest& request,
                                         const StreamHandlers* stream) const {
  return PerformTransfer(options_, ctx, request, stream, nullptr);
}

Result<HttpResponse> DoStreamBytes(const HttpClient& client, const Context& ctx,
                                   const HttpRequest& request, const ByteStreamHandlers& handlers) {
  StreamHandlers stream;
  stream.on_headers = handlers.on_headers;
  const ByteHandler on_bytes =
      handlers.on_bytes ? handlers.on_bytes : [](std::string_view) { return true; };
  return PerformTransfer(client.options(), ctx, request, &stream, &on_bytes);
}

namespace {

Result<HttpResponse> PerformTransfer(const HttpClientOptions& options, const Context& ctx,
                                     const HttpRequest& request, const StreamHandlers* stream,
                                     const ByteHandler* on_bytes) {
  const std::string op = OpName(request.method) + " \"" + RedactURL(request.url) + "\"";
  HttpGlobalInit();
  if (auto err = ctx.Err()) return *err;
  if (g_init_result != CURLE_OK) {
    return Error::Wrap(op,
                       Error(std::string("libcurl init: ") + curl_easy_strerror(g_init_result)));
  }
  if (!IsToken(request.method)) return Error(op + ": invalid method");
  for (const auto& [name, value] : request.headers.entries()) {
    if (!IsToken(name)) return Error(op + ": invalid header field name");
    // The value may be a secret; name the field only.
    if (!IsFieldValue(value))
      return Error(op + ": invalid header field value for \"" + name + "\"");
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return Error::Wrap(op, Error("cannot create a transfer"));
  CURL* h = easy.get();

  Transfer transfer(ctx, options, stream, on_bytes, h);
  char detail[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // signals would reach arbitrary threads
  if (ProcessShare().get() != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, ProcessShare().get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  // Nothing but the web: a URL from outside must not read files or reach other services.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  const std::string no_proxy = NoProxyList(options.resolve);
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  // A proxy's CONNECT reply is not the peer's reply.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (options.timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  }
  if (options.connect_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
  }
  if (options.max_idle_age.count() > 0) {
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(options.max_idle_age.count()));
  }
  if (options.max_idle_connections > 0) {
    // The pool is shared, but its size is the running multi handle's setting.
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS,
                      static_cast<long>(options.max_idle_connections));
  }
  if (options.accept_gzip) {
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  } else {
    // An encoded reply nobody asked for stays as sent; the caller decodes it if it wants.
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }

  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.method == "POST" || !request.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  Slist headers;
  bool headers_ok = true;
  for (const auto& [name, value] : request.headers.entries()) {
    headers_ok = headers_ok && headers.Append(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would add these on its own; a request only carries what the caller set.
  // (Expect also costs a round trip, or a second's wait on servers that ignore it.)
  if (!request.headers.Has("Expect")) headers_ok = headers_ok && headers.Append("Expect:");
  if (!request.headers.Has("Content-Type"))
    headers_ok = headers_ok && headers.Append("Content-Type:");
  if (!headers_ok) return Error::Wrap(op, Error("out of memory"));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (!options.user_agent.empty() && !request.headers.Has("User-Agent")) {
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  }
  Slist resolve;
  for (const std::string& entry : options.resolve) {
    if (!resolve.Append(entry)) return Error::Wrap(op, Error("out of memory"));
  }
  if (resolve.get() != nullptr) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());

  // The transfer runs on this thread; a context that ends wakes the poll at once.
  CURLM* m = multi.get();
  if (curl_multi_add_handle(m, h) != CURLM_OK) return Error::Wrap(op, Error("cannot start"));
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::optional<Error> loop_error;
  {
    Context::Registration wake = ctx.OnDone([m] { curl_multi_wakeup(m); });
    while (!ctx.Done()) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(m, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          finished = true;
          result = msg->data.result;
        }
      }
      if (finished) break;
      if (mc == CURLM_OK) {
        auto wait = kMaxPollWait;
        if (auto deadline = ctx.Deadline()) {
          const auto left =
              std::chrono::ceil<std::chrono::milliseconds>(*deadline - Context::Clock::now());
          wait = std::clamp(left, std::chrono::milliseconds(0), kMaxPollWait);
        }
        mc = curl_multi_poll(m, nullptr, 0, static_cast<int>(wait.count()), nullptr);
      }
      if (mc != CURLM_OK) {
        loop_error = Error::Wrap(op, Error(curl_multi_strerror(mc), ErrorKind::kTransport));
        break;
      }
    }
  }  // the wake-up is unregistered before the multi handle goes away
  curl_multi_remove_handle(m, h);

  if (transfer.exception) std::rethrow_exception(transfer.exception);
  if (loop_error) return *loop_error;
  const bool complete = finished && result == CURLE_OK;
  if (!complete) {
    // A transfer cut short because the context ended reports the context's own error.
    if (auto err = ctx.Err()) return *err;
  }

  HttpResponse response;
  switch (transfer.abort) {
    case Transfer::Abort::kNone:
      break;
    case Transfer::Abort::kStopped:
      response.status = transfer.FinalStatus();
      response.headers = transfer.Headers();
      response.body = std::move(transfer.body);
      return response;
    case Transfer::Abort::kBodyTooLarge:
      return Error::Wrap(op,
                         Error("body exceeds " + std::to_string(options.max_body_bytes) + " bytes",
                               ErrorKind::kTooLarge));
    case Transfer::Abort::kLineTooLong:
      return Error::Wrap(op,
                         Error("line exceeds " + std::to_string(stream->max_line_bytes) + " bytes",
                               ErrorKind::kTooLarge));
    case Transfer::Abort::kContext:
    case Transfer::Abort::kException:
      return Error::Wrap(op, Error("transfer aborted", ErrorKind::kTransport));
  }
  if (!finished) return Error::Wrap(op, Error("transfer did not finish", ErrorKind::kTransport));
  if (result != CURLE_OK) {
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    return TransferError(result, os_errno, detail, op);
  }

  if (!transfer.headers_delivered) transfer.DeliverHeaders();
  if (stream != nullptr && !transfer.read_whole && !transfer.pending.empty()) {
    // The last line had no line feed: it is a line all the same.
    const std::string last = std::move(transfer.pending);
    transfer.pending.clear();
    if (!transfer.DeliverLine(last) && transfer.abort != Transfer::Abort::kStopped) {
      if (transfer.abort == Transfer::Abort::kContext) {
        if (auto err = ctx.Err()) return *err;
      }
      return Error::Wrap(op,
                         Error("line exceeds " + std::to_string(stream->max_line_bytes) + " bytes",
                               ErrorKind::kTooLarge));
    }
  }
  response.status = transfer.FinalStatus();
  response.headers = transfer.Headers();
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace

}  // namespace veskar::platform
