#ifndef VESKAR_CORE_BRAIN_GUARDS_GUARD_SUPPORT_H_
#define VESKAR_CORE_BRAIN_GUARDS_GUARD_SUPPORT_H_

// What several guards share: reaching the static data and tools through the input,
// the guards' own model calls, and cutting texts for log lines without splitting a
// character.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/brain/guards/fit_reading.h"
#include "core/brain/guards/pipeline.h"
#include "platform/context.h"
#include "platform/error.h"

namespace veskar::sde {
class SDE;
}
namespace veskar::tools {
struct Deps;
}

namespace veskar::guards {

// The input's tool dependencies and static data; nullptr when absent.
const tools::Deps* ToolsDepsOf(const GuardInput& input);
const sde::SDE* SDEOf(const GuardInput& input);

// The fits of `text` as this run reads them: from the run's shared reading when the input
// has one over its own static data, else read afresh with `ctx`.
std::vector<FitBlock> ReadFits(const GuardInput& input, std::string_view text,
                               const platform::Context& ctx = platform::Context::Background());

// One model call read to its end: the reply's text. A call that fails, a reply that
// broke off and a context that ended during the reading are errors, so a partial reply
// is never taken for a whole one.
platform::Result<std::string> AskModel(const platform::Context& ctx, ports::Chat& chat,
                                       const std::vector<nlohmann::json>& messages,
                                       const nlohmann::json& options);

// A title for a line the guards write: every character that Markdown could read as a
// link, code or markup ("[", "]", "(", ")", backslash, backtick, "<") escaped with a
// backslash, so a title from the vector store or an answer stays inert text.
std::string EscapeMarkdownTitle(std::string_view title);

// A footer or refusal names at most this many modules of one list: a fit of thousands of
// invented lines would make it hundreds of kilobytes. The validator's report keeps every
// name, for the rule repair that reads it.
inline constexpr std::size_t kNamesShown = 6;

// The first kNamesShown names joined by ", ", then " (+ N more)" for the rest.
std::string ShownNames(const std::vector<std::string>& names);

// The first `n` characters of the text (a character is one code point).
std::string FirstChars(std::string_view text, std::size_t n);

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_GUARD_SUPPORT_H_
