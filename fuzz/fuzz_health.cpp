// The hosted back end's health and statistics replies: decoded alone, and read from a loopback
// origin by the health strip (GET /health) and the status bar's fetch. The first byte picks
// the road; the rest is the reply (see origin.h for the origin's form). A reply of any shape
// must give a strip or a status bar, never a fault.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/origin.h"
#include "platform/context.h"
#include "services/native/handler/health.h"
#include "services/native/web/recorder.h"
#include "services/native/web/request.h"

namespace {

namespace handler = veskar::native::handler;
namespace web = veskar::native::web;

void CheckBar(const handler::StatusbarData& bar) {
  FUZZ_CHECK(!bar.Runtime.empty());
  FUZZ_CHECK(!bar.Version.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veskar::fuzz::QuietLogger();
  if (size == 0) return 0;
  const std::string_view input = veskar::fuzz::AsText(data + 1, size - 1);

  switch (data[0] % 3) {
    case 0: {
      (void)handler::DecodeHealth(input);
      auto stats = handler::DecodeStats(input);
      if (stats) CheckBar(handler::MapStats(*stats));
      break;
    }
    case 1: {
      veskar::fuzz::ScriptedOrigin& origin = veskar::fuzz::TheOrigin();
      origin.Load(input);
      static const handler::HealthView health(origin.BaseURL(), "1.2.3");
      web::Request r = web::NewRequest("GET", "/health");
      r.ctx = veskar::platform::Context::Background();
      web::ResponseRecorder w;
      health(r, w);
      w.Finish();
      FUZZ_CHECK(w.status() == 200);
      FUZZ_CHECK(!w.body().empty());
      break;
    }
    default: {
      veskar::fuzz::ScriptedOrigin& origin = veskar::fuzz::TheOrigin();
      origin.Load(input);
      static const handler::StatsCache cache;
      CheckBar(
          cache.FetchStatusbarUncached(veskar::platform::Context::Background(), origin.BaseURL()));
      break;
    }
  }
  return 0;
}
