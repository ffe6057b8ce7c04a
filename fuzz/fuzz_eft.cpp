// The EFT fit readers over pasted or model-written text: the reference reading the
// validator and the fit view share, and the answer guards' block finders and readers,
// whose blocks must be verbatim pieces of the text they came from.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/brain/guards/fit_reading.h"
#include "core/brain/guards/fit_reading_internal.h"
#include "core/tools/eft.h"
#include "fuzz/check.h"

namespace {

namespace guards = veskar::guards;
namespace tools = veskar::tools;

void CheckBlocks(std::string_view text, const std::vector<std::string>& blocks) {
  for (const std::string& block : blocks) {
    FUZZ_CHECK(text.find(block) != std::string_view::npos);
    const guards::Replaced swapped = guards::ReplaceBlockInResponse(text, block, "[Rifter, x]");
    FUZZ_CHECK(swapped.replaced || block.empty());
    (void)guards::ParseEFT(block);
    (void)guards::CountsAsFit(guards::ParseEFTHeader(block));
    (void)guards::StripIntraEFTProse(block, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veskar::fuzz::QuietLogger();
  const std::string_view text = veskar::fuzz::AsText(data, size);

  const tools::EFTFit fit = tools::ParseEFT(text);
  if (fit.ship_name.empty()) FUZZ_CHECK(fit.entries.empty());
  for (const tools::EFTEntry& entry : fit.entries) {
    FUZZ_CHECK(std::find(tools::kEFTSlotOrder.begin(), tools::kEFTSlotOrder.end(), entry.group) !=
               tools::kEFTSlotOrder.end());
    if (!entry.has_quantity) FUZZ_CHECK(entry.quantity == 1);
    FUZZ_CHECK(text.find(entry.name) != std::string_view::npos);
  }

  const std::string first = guards::ExtractEFTBlock(text);
  FUZZ_CHECK(text.find(first) != std::string_view::npos);
  CheckBlocks(text, guards::ExtractAllEFTBlocks(text));
  CheckBlocks(text, guards::ExtractGenerousEFTBlocks(text));
  CheckBlocks(text, guards::ExtractFitBlocks(text));

  const std::string thoughtless = guards::StripThinkBlocks(text);
  FUZZ_CHECK(thoughtless.size() <= text.size());
  for (std::string_view line : {text.substr(0, text.find('\n'))}) {
    (void)guards::NormalizeModuleName(line);
    (void)guards::LooksLikeProseLine(line);
  }
  return 0;
}
