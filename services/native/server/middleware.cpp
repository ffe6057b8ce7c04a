/*
 * Implements the five request layers declared in the header and the helpers they share. Each layer
 * is a function that returns a Middleware wrapping the next Handler. RequestID and ClientAddress
 * rewrite fields of the Request before passing it on, and Recoverer catches what the inner handler
 * throws. Compress swaps the ResponseWriter for a CompressWriter that decides at WriteHeader time
 * whether to deflate. CORS adds or withholds Access-Control headers and answers preflights itself
 * with 204. The only state kept across requests is each RequestID layer's prefix and counter.
 */
#include "services/native/server/middleware.h"

#include <arpa/inet.h>
#include <execinfo.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "platform/random.h"
#include "platform/text.h"

namespace veskar::native::server {
namespace {

// inet_pton returns 1 only for a complete address of that family, so text with a port, brackets or
// spaces fails both calls. The buffer is sized for the larger IPv6 form.
bool ParsesAsIP(const std::string& text) {
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// "1.2.3.4:5" -> "1.2.3.4", "[::1]:5" -> "::1"; anything else as it is.
std::string WithoutPort(const std::string& addr) {
  // Bracketed IPv6 gives the text between '[' and the first ']', whatever follows it. A '[' with
  // no ']' comes back unchanged.
  if (!addr.empty() && addr.front() == '[') {
    const std::size_t close = addr.find(']');
    if (close != std::string::npos) return addr.substr(1, close - 1);
    return addr;
  }
  const std::size_t colon = addr.rfind(':');
  // More than one colon means an unbracketed IPv6 address such as "::1", whose last colon is not a
  // port separator.
  if (colon == std::string::npos || addr.find(':') != colon) return addr;  // none, or bare IPv6
  return addr.substr(0, colon);
}

// What tells one RequestID layer's ids from another's. The ids only tie log lines
// together, so without a random source the process, the clock and a count serve.
std::string IdPrefix() {
  // The random text is used when RandomHex succeeds. Otherwise the pid, the clock ticks and a
  // process-wide count are written in hex, joined by dashes.
  if (auto hex = platform::RandomHex(6)) return *hex;
  // This counter is shared by every fallback call, so two layers built in the same clock tick
  // still get different prefixes.
  static std::atomic<std::uint64_t> made{0};
  char out[64];
  std::snprintf(
      out, sizeof out, "%x-%llx-%llx", static_cast<unsigned>(getpid()),
      static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count()),
      static_cast<unsigned long long>(made.fetch_add(1)));
  return out;
}

std::string StackTrace() {
  void* frames[64];
  // At most 64 frames are captured. backtrace_symbols allocates one block that free releases, and
  // a null result yields an empty trace.
  const int n = backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 0; symbols && i < n; ++i) {
    if (i > 0) out += "\n";
    out += symbols.get()[i];
  }
  return out;
}

// A writer that compresses once its header says so.
class CompressWriter final : public web::ForwardingWriter {
 public:
  CompressWriter(web::ResponseWriter& inner, std::string encoding, bool is_head)
      : ForwardingWriter(inner), encoding_(std::move(encoding)), is_head_(is_head) {}
  ~CompressWriter() override {
    // deflateEnd runs only when deflateInit2 succeeded, because zlib must not end a stream that
    // was never initialised.
    if (active_) deflateEnd(&z_);
  }

  void WriteHeader(int status) override {
    // The decision is made once per response. Later calls, including the implicit ones from Write
    // and Flush, do nothing until a successful Abort resets it.
    if (decided_) return;
    decided_ = true;
    web::HeaderMap& h = headers();
    // Compression is skipped in these cases: no encoding, HEAD, statuses below 200, 204, 304 and
    // 206, a Content-Encoding the handler already set, and media types outside IsCompressibleType.
    const bool wanted = !encoding_.empty() && !is_head_ && status != 204 && status != 304 &&
                        status != 206 && status >= 200 && !h.Has("Content-Encoding") &&
                        IsCompressibleType(h.Get("Content-Type"));
    if (wanted) {
      // In zlib's window bits, 15 gives a zlib-wrapped deflate stream, and adding 16 makes zlib
      // write a gzip header and trailer instead.
      const int window_bits = encoding_ == "gzip" ? 15 + 16 : 15;
      // This uses level 5 and memory level 8. If initialisation fails, the reply goes out
      // uncompressed and unlabelled.
      if (deflateInit2(&z_, 5, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) == Z_OK) {
        active_ = true;
        labelled_ = true;
        h.Set("Content-Encoding", encoding_);
        // The handler's Content-Length describes the uncompressed body, so it no longer fits and
        // is removed.
        h.Del("Content-Length");
        h.Add("Vary", "Accept-Encoding");
      }
    }
    inner().WriteHeader(status);
  }

  platform::Status Write(std::string_view bytes) override {
    // A body written before any header commits the response to status 200.
    if (!decided_) WriteHeader(200);
    if (!active_) return inner().Write(bytes);
    return Deflate(bytes, Z_NO_FLUSH);
  }

  platform::Status Flush() override {
    if (!decided_) WriteHeader(200);
    if (active_) {
      // Z_SYNC_FLUSH pushes every buffered input byte out on a byte boundary without ending the
      // stream, so a streamed line reaches the client before the next one is produced.
      if (platform::Status st = Deflate({}, Z_SYNC_FLUSH); !st) return st;
    }
    return inner().Flush();
  }

  bool HeaderWritten() const override { return decided_; }

  // The compressor's pending bytes are dropped either way; a fresh start decides anew
  // on the next header, so its own labels come off.
  bool Abort() override {
    // The inner writer is asked first. The header decision and labels are undone only when it can
    // start over.
    const bool fresh = inner().Abort();
    if (active_) {
      deflateEnd(&z_);
      // Zeroed so that a later deflateInit2 starts from a fresh stream.
      z_ = z_stream{};
      active_ = false;
    }
    if (fresh) {
      decided_ = false;
      if (labelled_) Unlabel();
    }
    return fresh;
  }

  // The end of the body: the compressor's last bytes.
  void Finish() {
    // Z_FINISH emits the final block and any gzip trailer. Its status is dropped because Finish
    // returns nothing.
    if (active_) (void)Deflate({}, Z_FINISH);
  }

 private:
  platform::Status Deflate(std::string_view in, int mode) {
    // zlib's next_in is declared non-const, but deflate only reads through it.
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    // Output is drained through a 16 KiB stack buffer, and each filled chunk is written to the
    // inner writer before deflating further.
    unsigned char out[16 * 1024];
    for (;;) {
      z_.next_out = out;
      z_.avail_out = sizeof out;
      const int rc = deflate(&z_, mode);
      if (rc == Z_STREAM_ERROR) return platform::Error("compress: deflate failed");
      const std::size_t produced = sizeof out - z_.avail_out;
      if (produced > 0) {
        platform::Status st =
            inner().Write(std::string_view(reinterpret_cast<const char*>(out), produced));
        if (!st) return st;
      }
      // With Z_FINISH the loop runs until zlib reports the stream end. Otherwise it stops once all
      // input is consumed and the last call left room in the buffer, meaning nothing more was
      // pending. A full buffer forces another pass.
      if (mode == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_out != 0 && z_.avail_in == 0)) break;
    }
    return {};
  }

  // Takes off the Content-Encoding and the one Vary value that WriteHeader added.
  void Unlabel() {
    labelled_ = false;
    web::HeaderMap& h = headers();
    h.Del("Content-Encoding");
    // All Vary values are removed and re-added except the first "Accept-Encoding". Exactly one
    // such value goes, and any others stay in their order.
    std::vector<std::string> vary = h.Values("Vary");
    h.Del("Vary");
    bool dropped = false;
    for (std::string& v : vary) {
      if (!dropped && v == "Accept-Encoding") {
        dropped = true;
        continue;
      }
      h.Add("Vary", std::move(v));
    }
  }

  std::string encoding_;
  bool is_head_;
  // Set by the first WriteHeader and cleared only when Abort succeeds in starting over.
  bool decided_ = false;
  // True while z_ holds an initialised stream that Write, Flush and Finish must feed.
  bool active_ = false;
  // True while the headers carry this writer's Content-Encoding and Vary, so that Abort knows to
  // strip them.
  bool labelled_ = false;
  z_stream z_{};
};

struct Coding {
  std::string name;
  // The quality is 1 when no q parameter is given.
  double q = 1;
};

std::vector<Coding> ParseAcceptEncoding(std::string_view header) {
  std::vector<Coding> out;
  for (std::string_view part : platform::Split(header, ",")) {
    std::vector<std::string_view> fields = platform::Split(part, ";");
    Coding c;
    // Names are lowercased, so "GZIP" matches. An empty name, as from ",,", is skipped.
    c.name = platform::AsciiToLower(platform::TrimSpace(fields[0]));
    if (c.name.empty()) continue;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      std::string_view p = platform::TrimSpace(fields[i]);
      // Only a q parameter that has a value is read. An unparsable value such as "q=x" counts as
      // 0, which excludes that coding.
      if (p.size() > 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
        try {
          c.q = std::stod(std::string(p.substr(2)));
        } catch (...) {
          c.q = 0;
        }
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

// An acceptable gzip beats deflate whatever their q values. For example, "deflate;q=1, gzip;q=0.1"
// gives "gzip", and "gzip;q=0, deflate" gives "deflate". Other names, including "*", are never
// picked.
std::string PickEncoding(std::string_view accept_encoding) {
  bool gzip = false;
  bool deflate = false;
  for (const Coding& c : ParseAcceptEncoding(accept_encoding)) {
    if (c.q <= 0) continue;
    gzip = gzip || c.name == "gzip";
    deflate = deflate || c.name == "deflate";
  }
  if (gzip) return "gzip";
  if (deflate) return "deflate";
  return "";
}

bool IsCompressibleType(std::string_view content_type) {
  // Parameters after ';' and surrounding space are cut and the type is lowercased, so
  // "Application/JSON; charset=utf-8" matches "application/json".
  const std::string type =
      platform::AsciiToLower(platform::TrimSpace(content_type.substr(0, content_type.find(';'))));
  static constexpr std::string_view kTypes[] = {
      "text/html",
      "text/css",
      "text/plain",
      "text/javascript",
      "application/javascript",
      "application/x-javascript",
      "application/json",
      "application/atom+xml",
      "application/rss+xml",
      "image/svg+xml",
  };
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

bool IsAllowedOrigin(std::string_view origin) {
  for (std::string_view prefix : {"http://localhost:", "http://127.0.0.1:"}) {
    if (!platform::HasPrefix(origin, prefix)) continue;
    const std::string_view port = origin.substr(prefix.size());
    return !port.empty() && port.size() <= 5 &&
           port.find_first_not_of("0123456789") == std::string_view::npos;
  }
  return false;
}

web::Middleware RequestID() {
  return [](web::Handler next) -> web::Handler {
    // Built once per wrapping, so each RequestID layer has its own prefix and counter, shared by
    // all of its requests.
    auto prefix = std::make_shared<const std::string>(IdPrefix());
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    return [next, prefix, counter](web::Request& r, web::ResponseWriter& w) {
      // An id sent by the client is kept as it is.
      std::string id = r.headers.Get("X-Request-Id");
      if (id.empty()) {
        char digits[24];
        // The counter starts at 1 and is zero-padded to six digits, so the third generated id is
        // "<prefix>-000003". Counts past 999999 simply grow wider.
        std::snprintf(digits, sizeof digits, "%06llu",
                      static_cast<unsigned long long>(counter->fetch_add(1) + 1));
        id = *prefix + "-" + digits;
      }
      r.request_id = std::move(id);
      next(r, w);
    };
  };
}

web::Middleware ClientAddress() {
  return [](web::Handler next) -> web::Handler {
    return [next](web::Request& r, web::ResponseWriter& w) {
      std::vector<std::string> candidates;
      // Candidates are tried in this order: True-Client-IP, then X-Real-IP, then the first
      // comma-separated entry of X-Forwarded-For.
      for (const char* name : {"True-Client-IP", "X-Real-IP"}) {
        if (r.headers.Has(name)) candidates.emplace_back(platform::TrimSpace(r.headers.Get(name)));
      }
      if (r.headers.Has("X-Forwarded-For")) {
        const std::string xff = r.headers.Get("X-Forwarded-For");
        candidates.emplace_back(
            platform::TrimSpace(std::string_view(xff).substr(0, xff.find(','))));
      }
      auto found = std::find_if(candidates.begin(), candidates.end(), ParsesAsIP);
      // A candidate with a port or any non-address text fails ParsesAsIP and is passed over. When
      // none parses, the transport address is used without its port.
      r.remote_addr = found != candidates.end() ? *found : WithoutPort(r.remote_addr);
      next(r, w);
    };
  };
}

web::Middleware Recoverer(platform::Logger log) {
  return [log](web::Handler next) -> web::Handler {
    return [next, log](web::Request& r, web::ResponseWriter& w) {
      std::string what;
      // The return inside try keeps a normal completion from reaching the logging below.
      try {
        next(r, w);
        return;
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
        what = "unknown exception";
      }
      log.Error("handler_panic",
                {{"method", r.method}, {"path", r.path}, {"error", what}, {"stack", StackTrace()}});
      // Once the status has gone out, a 500 can no longer be sent, so the reply is left as the
      // handler ended it.
      if (!w.HeaderWritten()) web::ReplyError(w, 500, "internal server error");
    };
  };
}

web::Middleware Compress() {
  return [](web::Handler next) -> web::Handler {
    return [next](web::Request& r, web::ResponseWriter& w) {
      std::string encoding = PickEncoding(r.headers.Get("Accept-Encoding"));
      if (encoding.empty()) {
        next(r, w);
        return;
      }
      // The CompressWriter lives in this stack frame, so the handler must not hold on to it after
      // returning.
      CompressWriter cw(w, std::move(encoding), r.method == "HEAD");
      next(r, cw);
      // Runs after the handler returns, so the compressed body gets its final block.
      cw.Finish();
    };
  };
}

web::Middleware CORS() {
  return [](web::Handler next) -> web::Handler {
    return [next](web::Request& r, web::ResponseWriter& w) {
      const std::string origin = r.headers.Get("Origin");
      web::HeaderMap& h = w.headers();
      static constexpr std::string_view kMethods[] = {"GET", "POST", "OPTIONS"};
      auto method_allowed = [](std::string_view m) {
        return std::find(std::begin(kMethods), std::end(kMethods), platform::AsciiToUpper(m)) !=
               std::end(kMethods);
      };
      // A preflight is answered here with 204 and never reaches the next handler, whether or not
      // it is allowed. A refusal just omits the Allow headers.
      if (r.method == "OPTIONS" && r.headers.Has("Access-Control-Request-Method")) {
        h.Add("Vary", "Origin");
        h.Add("Vary", "Access-Control-Request-Method");
        h.Add("Vary", "Access-Control-Request-Headers");
        const std::string method = r.headers.Get("Access-Control-Request-Method");
        bool headers_allowed = true;
        std::vector<std::string> asked;
        const std::string requested = r.headers.Get("Access-Control-Request-Headers");
        for (std::string_view name : platform::Split(requested, ",")) {
          name = platform::TrimSpace(name);
          if (name.empty()) continue;
          static constexpr std::string_view kHeaders[] = {"accept",       "content-type",
                                                          "x-request-id", "x-inference-mode",
                                                          "x-ollama-url", "x-ollama-model"};
          const std::string lower = platform::AsciiToLower(name);
          // One header outside the list refuses the whole preflight. Names are compared
          // case-insensitively and echoed back lowercased.
          headers_allowed = headers_allowed && std::find(std::begin(kHeaders), std::end(kHeaders),
                                                         lower) != std::end(kHeaders);
          asked.push_back(lower);
        }
        if (IsAllowedOrigin(origin) && method_allowed(method) && headers_allowed) {
          h.Set("Access-Control-Allow-Origin", origin);
          h.Set("Access-Control-Allow-Methods", platform::AsciiToUpper(method));
          if (!asked.empty()) h.Set("Access-Control-Allow-Headers", platform::Join(asked, ", "));
          // Lets the browser cache this preflight answer for 300 seconds.
          h.Set("Access-Control-Max-Age", "300");
        }
        w.WriteHeader(204);
        return;
      }
      h.Add("Vary", "Origin");
      // For ordinary requests, only GET, POST or OPTIONS from an allowed origin get the allow
      // header. Other requests still run, but the browser withholds the reply from the page.
      if (IsAllowedOrigin(origin) && method_allowed(r.method)) {
        h.Set("Access-Control-Allow-Origin", origin);
        h.Set("Access-Control-Expose-Headers", "X-Request-ID, X-Inference-Mode");
      }
      next(r, w);
    };
  };
}

}  // namespace veskar::native::server
