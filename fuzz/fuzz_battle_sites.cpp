// The battle-report sites' replies, read from a loopback origin by the three analysers: the
// killboard's related-kills page (gzip, as the site sends it, or a damaged stream), EVE
// Tools' composition and killmails, WarBeacon's report, and the game API's name and ticker
// lookups that follow. Every site host and the game API are named on the one origin, which
// answers the requests in the order they come (see origin.h).
//   first byte: the site (mod 3) and whether the full breakdown is asked (bit 2).
// An analyser answers every reply with a text, never a fault or a hang.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tools/battle.h"
#include "core/tools/client.h"
#include "fuzz/check.h"
#include "fuzz/origin.h"
#include "platform/context.h"
#include "tests/support/fake_clock.h"

namespace {

namespace tools = veskar::tools;

std::string Named(const std::string& host, int port, std::vector<std::string>& resolve) {
  resolve.push_back(host + ":" + std::to_string(port) + ":127.0.0.1");
  return "http://" + host + ":" + std::to_string(port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veskar::fuzz::QuietLogger();
  if (size == 0) return 0;
  veskar::fuzz::ScriptedOrigin& origin = veskar::fuzz::TheOrigin();
  origin.Load(veskar::fuzz::AsText(data + 1, size - 1));

  // A client per input: the analysers cache reports and killmails by id.
  veskar::testing::FakeClock clock;
  tools::ClientOptions options;
  const int port = origin.port();
  options.endpoints.esi = Named("esi.evetech.net", port, options.resolve);
  options.endpoints.zkill = Named("zkillboard.com", port, options.resolve);
  options.endpoints.evetools = Named("br.evetools.org", port, options.resolve);
  options.endpoints.warbeacon = Named("warbeacon.net", port, options.resolve);
  options.endpoints.janice = "http://127.0.0.1:1";
  options.endpoints.frankfurter = "http://127.0.0.1:1";
  options.timeout = std::chrono::seconds(10);
  options.clock = &clock;
  const tools::Client client(std::move(options));
  const auto& endpoints = client.endpoints();

  const veskar::platform::Context ctx = veskar::platform::Context::Background();
  const std::string detail = (data[0] & 4) ? "full" : "summary";
  tools::ToolResult answer("");
  switch (data[0] % 3) {
    case 0:
      answer = tools::AnalyzeZKill(ctx, client, nullptr,
                                   endpoints.zkill + "/related/30000142/202405011200/", detail);
      break;
    case 1:
      answer = tools::AnalyzeEveToolsDetail(
          ctx, client, nullptr, endpoints.evetools + "/br/0123456789abcdef01234567", detail);
      break;
    default:
      answer = tools::AnalyzeWarBeacon(
          ctx, client, nullptr,
          endpoints.warbeacon + "/br/report/01234567-89ab-cdef-0123-456789abcdef", detail);
      break;
  }
  // The reports answer every reply with a text, failure texts included; only a
  // cancelled context gives an error, and this one never ends.
  FUZZ_CHECK(answer.ok() && !answer->empty());
  return 0;
}
