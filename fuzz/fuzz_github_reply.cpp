// The issue tracker's reply to an issue-create request, read from a loopback origin by the
// issue reporter. Only a 2xx whose body names the issue is a success; anything else is an
// error whose text never carries the reply. The input is the origin's reply (see origin.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/origin.h"
#include "platform/context.h"
#include "services/native/github/client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veskar::fuzz::QuietLogger();
  namespace github = veskar::native::github;
  veskar::fuzz::ScriptedOrigin& origin = veskar::fuzz::TheOrigin();
  const std::string_view input = veskar::fuzz::AsText(data, size);
  origin.Load(input);
  static const github::Client reporter("token", "owner/repo",
                                       github::ClientOptions{.base_url = origin.BaseURL()});
  auto created = reporter.CreateIssue(veskar::platform::Context::Background(),
                                      github::Issue{"title", "body", {"bug"}});
  if (!created) {
    // The reply is not carried into the error text (it may echo the request): the text is
    // the reporter's own words and the decoder's, of a bounded length whatever came back.
    FUZZ_CHECK(created.error().message().size() < 256);
  }
  return 0;
}
