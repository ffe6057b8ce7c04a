#include "core/brain/guards/guard_support.h"

#include <algorithm>

#include "core/brain/guards/fit_reading.h"
#include "core/sde/sde.h"
#include "core/tools/deps.h"
#include "platform/text.h"

namespace veskar::guards {

const tools::Deps* ToolsDepsOf(const GuardInput& input) {
  return input.Deps ? &input.Deps->Tools : nullptr;
}

const sde::SDE* SDEOf(const GuardInput& input) {
  return input.Deps ? input.Deps->Tools.SDE.get() : nullptr;
}

std::vector<FitBlock> ReadFits(const GuardInput& input, std::string_view text,
                               const platform::Context& ctx) {
  if (input.Fits && input.Fits->Data() == SDEOf(input)) return input.Fits->Blocks(text);
  return ReadFitBlocks(text, SDEOf(input), ctx);
}

platform::Result<std::string> AskModel(const platform::Context& ctx, ports::Chat& chat,
                                       const std::vector<nlohmann::json>& messages,
                                       const nlohmann::json& options) {
  // A request that has ended wants no more model time.
  if (std::optional<platform::Error> err = ctx.Err()) return *err;
  auto queue = chat.Stream(ctx, WithoutEngineMarks(messages), {}, options);
  if (!queue) return queue.error();
  ports::DrainedChat reply = ports::Drain(**queue);
  if (reply.err) return *reply.err;
  if (std::optional<platform::Error> err = ctx.Err()) return *err;
  if (!reply.saw_done) return platform::Error("chat reply ended before it was done");
  return std::move(reply.text);
}

std::string ShownNames(const std::vector<std::string>& names) {
  const std::vector<std::string> shown(names.begin(),
                                       names.begin() + std::min(names.size(), kNamesShown));
  std::string out = platform::Join(shown, ", ");
  if (names.size() > kNamesShown) {
    out += " (+ " + std::to_string(names.size() - kNamesShown) + " more)";
  }
  return out;
}

std::string EscapeMarkdownTitle(std::string_view title) {
  constexpr std::string_view kMarkdownActive = "[]()\\`<";
  std::string out;
  for (char c : title) {
    if (kMarkdownActive.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string FirstChars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < n && at < text.size(); ++count) {
    at += platform::DecodeRune(text.substr(at)).size;
  }
  return std::string(text.substr(0, at));
}

}  // namespace veskar::guards
