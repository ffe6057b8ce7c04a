#ifndef VESKAR_SERVICES_NATIVE_HANDLER_HANDLERS_INTERNAL_H_
#define VESKAR_SERVICES_NATIVE_HANDLER_HANDLERS_INTERNAL_H_

// The handlers' own pieces, shared by their .cpp files and reached by their tests; no
// other library includes this.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.h"
#include "platform/error.h"
#include "platform/log.h"
#include "services/native/client/stream.h"
#include "services/native/web/response.h"

namespace veskar::native::handler {

// The body of POST /api/fits/detail; a missing or null member is empty.
struct FitDetailRequest {
  std::string eft;
  bool cost = false;
};

// The body of POST /api/bug-report; a missing member is empty.
struct BugReportRequest {
  std::string title;
  std::string body;
  std::string category;
  std::string surface;
  std::string app_version;
  std::string inference_mode;
  std::string answer_ref;
};

// The report body, "\n\n---\n", then the context lines: surface and version always,
// inference and answer reference when non-empty, each value cut to its limit and written
// between backticks as sent.
std::string BuildIssueBody(std::string_view body, const BugReportRequest& req);

// `text` read as a whole decimal number with an optional sign; `fallback` when it is
// empty, holds anything else (blanks included) or does not fit an int.
int ParseIntOr(std::string_view text, int fallback);

// The body of POST /api/fits/detail: the first JSON value, which must be an object;
// `eft` must be a text and `cost` a flag when present and not null.
platform::Result<FitDetailRequest> ParseFitDetailRequest(std::string_view body);

// The first `n` code points of `s` (each invalid byte one U+FFFD), or `s` itself when it
// holds no more than `n`.
std::string FirstRunes(std::string_view s, std::size_t n);

// True when VESKAR_ALLOW_REMOTE_OLLAMA is exactly "1", or the address parses as a URL
// whose host (brackets removed, port dropped) is exactly "127.0.0.1", "localhost" or "::1".
bool IsLocalhostOllama(std::string_view address, const config::EnvLookup& env);

// The messages count when the body is an object (or null) whose `messages` is an array
// (or absent); nullopt for anything a typed decoder would refuse.
std::optional<std::size_t> CountMessages(std::string_view body);

// How a relay ended.
enum class RelayEnd { kEnd, kClientGone, kReadError };

// The cause in a stream's error frame is cut to this many bytes.
inline constexpr std::size_t kStreamErrorCauseLimit = 400;

// `data: {"error":{"message":...}}` and a blank line: how a stream whose 200 status has
// gone out says that the answer failed.
std::string StreamErrorFrame(std::string_view message);

// Copies `stream` to `w` line by line: each line (a CR before its LF dropped, the last
// line ending without LF given one) then "\n", then a flush. Stops at the first failed
// write. A read failure or an over-long line is logged as "chat_proxy_read_err" and ends
// the relay with one error frame (after a blank line when an event was left open) that
// says which mode failed and why.
RelayEnd RelayLines(client::ByteStream& stream, web::ResponseWriter& w, const platform::Logger& log,
                    std::string_view mode);

// True when `host` (a Host header: name or address, optional port, IPv6 in brackets)
// names this machine's loopback exactly.
bool IsLoopbackHostHeader(std::string_view host);

}  // namespace veskar::native::handler

#endif  // VESKAR_SERVICES_NATIVE_HANDLER_HANDLERS_INTERNAL_H_
