/*
 * Implements the request side: StringBody hands out a held string in chunks, Param and Query read
 * route and query data, ReadBody drains a Body up to a cap, and NewRequest builds an in-memory
 * Request from a target.
 */
#include "services/native/web/request.h"

#include <algorithm>
#include <cstring>

namespace veskar::native::web {

platform::Result<std::size_t> StringBody::Read(char* out, std::size_t max) {
  // offset_ never passes data_.size(), so the subtraction cannot wrap. At the end, n is 0, which
  // signals the end of the body.
  const std::size_t n = std::min(max, data_.size() - offset_);
  std::memcpy(out, data_.data() + offset_, n);
  offset_ += n;
  return n;
}

std::string Request::Param(std::string_view name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

platform::URLValues Request::Query() const {
  platform::URLValues values;
  std::string_view rest = raw_query;
  while (!rest.empty()) {
    // A missing '&' is clamped to the rest's size, so the last pair is taken whole. For example,
    // "a=1&b" yields a="1" and b="".
    const std::size_t amp = std::min(rest.find('&'), rest.size());
    const std::string_view pair = rest.substr(0, amp);
    rest.remove_prefix(std::min(amp + 1, rest.size()));
    // A pair containing ';' is dropped whole. A pair whose key or value fails to unescape is
    // skipped below.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    auto key = platform::QueryUnescape(pair.substr(0, eq));
    auto value = platform::QueryUnescape(eq == std::string_view::npos ? std::string_view()
                                                                      : pair.substr(eq + 1));
    if (!key || !value) continue;
    values.Add(std::move(*key), std::move(*value));
  }
  return values;
}

platform::Result<std::string> ReadBody(Request& request, std::size_t cap) {
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    // One byte past the cap is enough to know the body is too large.
    const std::size_t room = cap + 1 - out.size();
    auto n = request.body->Read(buffer, std::min(sizeof buffer, room));
    if (!n) return n.error();
    if (*n == 0) return out;
    out.append(buffer, *n);
    if (out.size() > cap) {
      return platform::Error("request body too large", platform::ErrorKind::kTooLarge);
    }
  }
}

Request NewRequest(std::string method, std::string_view target, std::string body) {
  Request r;
  r.method = std::move(method);
  const std::size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  if (q != std::string_view::npos) r.raw_query = std::string(target.substr(q + 1));
  auto decoded = platform::PathUnescape(path);
  r.path = decoded ? *decoded : std::string(path);
  // For example, "chat" becomes "/chat" and "" becomes "/".
  if (r.path.empty() || r.path.front() != '/') r.path.insert(r.path.begin(), '/');
  r.body = std::make_shared<StringBody>(std::move(body));
  r.remote_addr = "127.0.0.1:0";
  return r;
}

}  // namespace veskar::native::web
