#ifndef VESKAR_FUZZ_CHECK_H_
#define VESKAR_FUZZ_CHECK_H_

// What every fuzz target shares: a check that stops the run on a broken promise of the code
// under test (so libFuzzer keeps the input), the input as text, and a logger that formats
// every record, as the real sinks do, and then drops it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/log.h"

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace veskar::fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

class FormatAndDropSink final : public platform::LogSink {
 public:
  void Write(const platform::Record& record) override {
    (void)platform::FormatRecord(record, platform::LogFormat::kText, /*local_time=*/false);
  }
};

// Also installed as the process default, so code that logs through it stays quiet.
inline platform::Logger QuietLogger() {
  static const platform::Logger logger = [] {
    platform::Logger l(std::make_shared<FormatAndDropSink>(), platform::LogLevel::kDebug);
    platform::SetDefaultLogger(l);
    return l;
  }();
  return logger;
}

}  // namespace veskar::fuzz

#endif  // VESKAR_FUZZ_CHECK_H_
