// The appraisal key's scrub over a 1 MiB text, as an appraisal code of that size is
// scrubbed whole: for a key shaped like a real one over a refusal that echoes it in several
// spellings, and for keys of 33 and 65 backslashes over texts where spellings overlap: all
// backslashes (every byte starts a spelling), runs one backslash short of the key (every
// byte starts a spelling that fails at the run's end), and a random mix of a backslash's
// spellings (\\, \\\\, %5c, %255C, \\u005c). Beside each, the raw baseline: one
// std::string_view::find pass that replaces the key as it is, over the same text. The
// refusal's quote, which scrubs only what it keeps of the body, is timed over the same text,
// beside the same quote with no scrub.
//
//   build/veskar-bench-appraisal-key [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "core/tools/appraisal_texts_internal.h"
#include "platform/http_client.h"
#include "platform/reply_text.h"

namespace veskar::tools {
namespace {

constexpr std::size_t kTextBytes = std::size_t{1} << 20;
constexpr std::string_view kRealKey = "3f9c2a7e-4b1d-4c8a-9e2f-7a6b5c4d3e2f";

std::string Repeated(std::string_view piece) {
  std::string text;
  while (text.size() < kTextBytes) text += piece;
  text.resize(kTextBytes);
  return text;
}

// A refusal that quotes the key raw, URL-encoded in part and in capitals, between text
// that holds the escape starts (%, \, +) a scrub must look at.
std::string RefusalText() {
  const std::string line =
      R"({"error":"invalid key 3f9c2a7e-4b1d-4c8a-9e2f-7a6b5c4d3e2f","hint":"check )"
      R"(3F9C2A7E%2D4B1D-4c8a-9e2f-7a6b5c4d3e2f","path":"\/api\/rest\/v1?x=1%20+2"})"
      "\n";
  return Repeated(line);
}

// Spellings of one backslash, picked at random with a fixed seed.
std::string BackslashSpellings() {
  constexpr std::string_view kPieces[] = {"\\", "\\\\", "%5c", "%255C", "\\u005c"};
  std::mt19937 pick(1);
  std::string text;
  while (text.size() < kTextBytes) text += kPieces[pick() % std::size(kPieces)];
  text.resize(kTextBytes);
  return text;
}

struct Case {
  const char* name;
  std::string key;
  std::string text;
};

Case MakeCase(std::int64_t which) {
  const std::size_t backslashes = which % 2 == 1 ? 33 : 65;
  const std::string key(backslashes, '\\');
  switch (which) {
    case 0:
      return {"real-shaped key", std::string(kRealKey), RefusalText()};
    case 1:
    case 2:
      return {
          backslashes == 33 ? "33 backslashes, all backslashes" : "65 backslashes, all backslashes",
          key, std::string(kTextBytes, '\\')};
    case 3:
    case 4:
      return {backslashes == 33 ? "33 backslashes, runs of 32" : "65 backslashes, runs of 64", key,
              Repeated(std::string(backslashes - 1, '\\') + "x")};
    default:
      return {
          backslashes == 33 ? "33 backslashes, mixed spellings" : "65 backslashes, mixed spellings",
          key, BackslashSpellings()};
  }
}

constexpr std::int64_t kCases = 7;

// The raw key replaced, found by std::string_view::find: one spelling, no case folding.
std::string RawKeyReplaced(std::string_view text, std::string_view key) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, from)) {
    out.append(text.substr(from, at - from));
    out.append(kKeyRemoved);
    from = at + key.size();
  }
  out.append(text.substr(from));
  return out;
}

void BM_RawFind(benchmark::State& state) {
  const Case c = MakeCase(state.range(0));
  state.SetLabel(c.name);
  for (auto _ : state) benchmark::DoNotOptimize(RawKeyReplaced(c.text, c.key));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}
BENCHMARK(BM_RawFind)->DenseRange(0, kCases - 1)->Unit(benchmark::kMillisecond);

void BM_WithoutKey(benchmark::State& state) {
  const Case c = MakeCase(state.range(0));
  state.SetLabel(c.name);
  for (auto _ : state) benchmark::DoNotOptimize(WithoutKey(c.text, c.key));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}
BENCHMARK(BM_WithoutKey)->DenseRange(0, kCases - 1)->Unit(benchmark::kMillisecond);

// The quote's own baseline: the same body quoted with no scrub, so its whole-body text
// check and cut.
void BM_RawQuote(benchmark::State& state) {
  const Case c = MakeCase(state.range(0));
  state.SetLabel(c.name);
  const platform::HeaderMap headers;
  for (auto _ : state) benchmark::DoNotOptimize(platform::ReplyText(c.text, headers));
}
BENCHMARK(BM_RawQuote)->DenseRange(0, kCases - 1)->Unit(benchmark::kMillisecond);

void BM_RefusalQuote(benchmark::State& state) {
  const Case c = MakeCase(state.range(0));
  state.SetLabel(c.name);
  const platform::HeaderMap headers;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        platform::ReplyText(c.text, headers, [&](std::string_view body, std::size_t quoted) {
          return WithoutKey(body, c.key, quoted);
        }));
  }
}
BENCHMARK(BM_RefusalQuote)->DenseRange(0, kCases - 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veskar::tools

BENCHMARK_MAIN();
