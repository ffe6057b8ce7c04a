// The chat streams the endpoint relays: a hosted back end's and a local Ollama server's
// event streams, read from a loopback origin through the adapters' client stream, and the
// same bytes handed to the relay from memory. What the relay writes must always be whole
// lines, and it must end whatever the stream holds.
//   first byte even: the Ollama adapter; odd: the hosted back end's client.
//   the rest: the origin's reply (see origin.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/origin.h"
#include "platform/context.h"
#include "platform/http_client.h"
#include "services/native/client/client.h"
#include "services/native/client/stream.h"
#include "services/native/handler/handlers_internal.h"
#include "services/native/inference/adapter.h"
#include "services/native/web/recorder.h"

namespace {

namespace client = veskar::native::client;
namespace handler = veskar::native::handler;
namespace inference = veskar::native::inference;
namespace platform = veskar::platform;

void CheckRelay(client::ByteStream& stream, std::string_view mode) {
  veskar::native::web::ResponseRecorder w(/*can_flush=*/true);
  w.WriteHeader(200);
  (void)handler::RelayLines(stream, w, veskar::fuzz::QuietLogger(), mode);
  const std::string out = w.body();
  FUZZ_CHECK(out.empty() || out.back() == '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veskar::fuzz::QuietLogger();
  if (size == 0) return 0;
  const std::string_view input = veskar::fuzz::AsText(data + 1, size - 1);
  const bool hosted = (data[0] & 1) != 0;

  {
    auto memory = client::StringStream(std::string(input));
    CheckRelay(*memory, "cloud");
  }

  veskar::fuzz::ScriptedOrigin& origin = veskar::fuzz::TheOrigin();
  origin.Load(input);
  static const platform::HttpClient http([] {
    platform::HttpClientOptions o;
    o.timeout = std::chrono::seconds(10);
    o.follow_redirects = false;
    o.max_body_bytes = 1 << 20;
    return o;
  }());
  const platform::Context ctx = platform::Context::Background();
  client::Streamed streamed;
  if (hosted) {
    static const client::Client api(origin.BaseURL(), "token", std::chrono::seconds(10), "fuzz");
    inference::Cloud cloud(
        std::shared_ptr<const client::Client>(&api, [](const client::Client*) {}), "");
    streamed = cloud.StreamSSE(ctx, R"({"messages":[{"role":"user","content":"hi"}]})");
  } else {
    inference::Ollama ollama(origin.BaseURL(), "model", http);
    streamed = ollama.StreamSSE(ctx, R"({"messages":[{"role":"user","content":"hi"}]})");
  }
  if (!streamed.ok()) {
    FUZZ_CHECK(streamed.error.has_value());
    FUZZ_CHECK(streamed.status != 200);
    return 0;
  }
  FUZZ_CHECK(streamed.status == 200);
  CheckRelay(*streamed.stream, hosted ? "cloud" : "ollama");
  return 0;
}
