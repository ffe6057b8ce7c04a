/*
 * Files issues on a GitHub repository through its REST API. NewClient trims the token and
 * repository and builds a Client whose HTTP client does not follow redirects; Enabled needs both
 * values set. CreateIssue checks the repository name with IsRepoName, encodes the issue with
 * EncodeIssue, posts it under the client's time-out and reads at most kMaxReplyBytes of the reply.
 * It accepts only a 2xx status whose JSON carries number and html_url.
 */
#include "services/native/github/client.h"

#include <utility>

#include "platform/json.h"
#include "platform/text.h"

namespace veskar::native::github {
namespace {

// Only ASCII letters, digits, underscore, point and hyphen, so no slash or percent sign can enter
// the request path through the repository name.
bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

bool IsNamePart(std::string_view part) {
  if (part.empty()) return false;
  bool only_dots = true;
  for (char c : part) {
    if (!IsNameByte(c)) return false;
    only_dots = only_dots && c == '.';
  }
  // "." and ".." would walk the request path out of the repository.
  return !only_dots;
}

platform::HttpClientOptions HTTPOptions(std::chrono::milliseconds timeout) {
  platform::HttpClientOptions o;
  o.timeout = timeout;
  // With redirects off, a redirect reply reaches the status check in CreateIssue as a non-2xx
  // code.
  o.follow_redirects = false;
  return o;
}

}  // namespace

bool IsRepoName(std::string_view repo) {
  const std::size_t slash = repo.find('/');
  if (slash == std::string_view::npos) return false;
  // The split is at the first slash and the name may not hold another, so "a/b" passes while
  // "a/b/c", "/b" and "a/.." fail.
  return IsNamePart(repo.substr(0, slash)) && IsNamePart(repo.substr(slash + 1));
}

std::string EncodeIssue(const Issue& issue) {
  platform::OrderedJson j = {{"title", issue.title}, {"body", issue.body}};
  // labels is left out when empty rather than sent as an empty array.
  if (!issue.labels.empty()) j["labels"] = issue.labels;
  return platform::DumpSafe(j);
}

Client::Client(std::string token, std::string repo, ClientOptions options)
    : token_(std::move(token)),
      repo_(std::move(repo)),
      base_url_(std::move(options.base_url)),
      timeout_(options.timeout),
      http_(std::make_shared<const platform::HttpClient>(HTTPOptions(options.timeout))) {}

bool Client::Enabled() const { return !token_.empty() && !repo_.empty(); }

platform::Result<Created> Client::CreateIssue(const platform::Context& ctx,
                                              const Issue& issue) const {
  if (!Enabled()) return platform::Error("github client not configured");
  // DumpSafe cannot fail: text that is not UTF-8 is written with replacement characters.
  std::string body = EncodeIssue(issue);
  // The name is checked here rather than in the constructor, so a Client with a bad name reports
  // Enabled but every call fails.
  if (!IsRepoName(repo_)) {
    return platform::Error("build request: repository " + platform::QuoteWithEscapes(repo_) +
                           " is not owner/name");
  }
  // cancel runs right after the stream ends and before every later return, so the time-out's
  // resources are always released.
  auto [limited, cancel] = platform::WithTimeout(ctx, timeout_);

  platform::HttpRequest request;
  request.method = "POST";
  // Trailing slashes on the base are trimmed so that it joins the path with exactly one slash.
  request.url = std::string(platform::TrimRightRunes(base_url_, "/")) + "/repos/" + repo_ +
                "/issues";
  request.headers.Set("Authorization", "Bearer " + token_);
  request.headers.Set("Accept", "application/vnd.github+json");
  request.headers.Set("Content-Type", "application/json");
  request.headers.Set("X-GitHub-Api-Version", "2022-11-28");
  request.body = std::move(body);

  // Only the first mebibyte of the reply is read; the rest is left unread.
  std::string reply;
  int status = 0;
  platform::StreamHandlers handlers;
  handlers.max_line_bytes = kMaxReplyBytes;
  // status stays 0 unless headers arrived, which is how the error check below tells a cut-off
  // reply from a failed request.
  handlers.on_headers = [&status](int s, const platform::HeaderMap&) {
    status = s;
    return true;
  };
  // Each line is stored with a newline; once the total reaches kMaxReplyBytes it is cut to exactly
  // that size, and returning false stops the stream.
  handlers.on_line = [&reply](std::string_view line) {
    reply.append(line);
    reply.push_back('\n');
    if (reply.size() < kMaxReplyBytes) return true;
    reply.resize(kMaxReplyBytes);
    return false;
  };
  auto sent = http_->DoStream(limited, request, handlers);
  cancel();
  if (!sent) {
    // A single line past the cap: what was read is the reply, cut short.
    if (!(sent.error().Is(platform::ErrorKind::kTooLarge) && status != 0)) {
      return platform::Error::Wrap("github post failed", sent.error());
    }
  }
  // The range is 200 to 299, so 201 passes, while a redirect code fails here because redirects are
  // not followed.
  if (status < 200 || status > 299) {
    return platform::Error("github issue create returned " + std::to_string(status));
  }
  // Only two members are read, so the plain parser: keeping a reply's key order costs
  // time in the square of its key count.
  auto parsed = platform::ParseJson(reply);
  if (!parsed) return platform::Error::Wrap("parse github response", parsed.error());
  // Both members must be present with the right type; a reply cut at the cap that is no longer
  // valid JSON fails at the parse above.
  auto number = platform::GetInt64(*parsed, "number");
  if (!number) return platform::Error::Wrap("parse github response", number.error());
  auto url = platform::GetString(*parsed, "html_url");
  if (!url) return platform::Error::Wrap("parse github response", url.error());
  return Created{*number, std::move(*url)};
}

Client NewClient(std::string_view token, std::string_view repo, ClientOptions options) {
  // Whitespace around both values is trimmed, so a token of only spaces leaves the client
  // disabled.
  return Client(std::string(platform::TrimSpace(token)), std::string(platform::TrimSpace(repo)),
                std::move(options));
}

}  // namespace veskar::native::github
