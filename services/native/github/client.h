#ifndef VESKAR_SERVICES_NATIVE_GITHUB_CLIENT_H_
#define VESKAR_SERVICES_NATIVE_GITHUB_CLIENT_H_

// The issue reporter: files a bug report as an issue of one repository through the
// tracker's REST API. The router builds one Client at start-up; it is read-only after
// that and every report's task uses it at once.
//  - The token is a secret: it travels only in the Authorization header of the
//    issue-create request, and no error text, log record or accessor repeats it.
//  - The report's text goes in the JSON body only; the URL is fixed by the base address
//    and the configured repository, which must read owner/name.
//  - Redirects are not followed, so the token never reaches another address.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http_client.h"

namespace veskar::native::github {

// The tracker's public REST API.
inline constexpr std::string_view kDefaultBaseURL = "https://api.github.com";
inline constexpr std::chrono::seconds kRequestTimeout{10};
// More of a reply than this is not read.
inline constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

// The issue-create request. `labels` is left out of the JSON when empty.
struct Issue {
  std::string title;
  std::string body;
  std::vector<std::string> labels;
};

// The issue-create reply, as far as it is read.
struct Created {
  std::int64_t number = 0;
  std::string html_url;
};

// What the bug-report handler needs of a reporter.
class IssueCreator {
 public:
  virtual ~IssueCreator() = default;
  virtual platform::Result<Created> CreateIssue(const platform::Context& ctx,
                                                const Issue& issue) const = 0;
  virtual bool Enabled() const = 0;
};

struct ClientOptions {
  std::string base_url = std::string(kDefaultBaseURL);  // tests point it at a loopback fake
  std::chrono::milliseconds timeout = kRequestTimeout;
};

class Client final : public IssueCreator {
 public:
  Client(std::string token, std::string repo, ClientOptions options = {});

  // True when both the token and the repository are non-empty.
  bool Enabled() const override;

  // POST <base>/repos/<owner>/<name>/issues with the token as bearer, under a 10-second
  // limit within `ctx`. Errors: "github client not configured", "marshal issue: …",
  // "build request: …", "github post failed: …", "parse github response: …",
  // "github issue create returned <status>" (the reply's text is not kept).
  platform::Result<Created> CreateIssue(const platform::Context& ctx,
                                        const Issue& issue) const override;

  const std::string& repo() const { return repo_; }
  const std::string& base_url() const { return base_url_; }

 private:
  std::string token_;  // secret
  std::string repo_;
  std::string base_url_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<const platform::HttpClient> http_;
};

// Both values trimmed of surrounding white space.
Client NewClient(std::string_view token, std::string_view repo, ClientOptions options = {});

// True for "owner/name" where both parts are non-empty runs of ASCII letters, digits,
// "_", "." and "-".
bool IsRepoName(std::string_view repo);

// The request body: {"title":…,"body":…,"labels":[…]} with labels left out when empty.
std::string EncodeIssue(const Issue& issue);

}  // namespace veskar::native::github

#endif  // VESKAR_SERVICES_NATIVE_GITHUB_CLIENT_H_
