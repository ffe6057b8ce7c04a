// The opt-in audit: the model lists the answer's factual claims and tags the ones the
// retrieved wiki context does not back; a flagged audit is shown under the answer.

#include <string>
#include <vector>

#include "core/brain/guards/fit_reading.h"
#include "core/brain/guards/guard_support.h"
#include "core/brain/guards/guards.h"
#include "platform/log.h"
#include "platform/text.h"

namespace veskar::guards {
namespace {

// Shorter answers hold too few claims to be worth a model call.
constexpr std::size_t kShortestAudited = 200;
// Caps the footer at this many audit lines, the verdict line included. A 15-line audit shows its
// verdict and the first 11 claims.
constexpr std::size_t kAuditLinesShown = 12;
// After the shown lines are joined, the text is cut to this many bytes, so a few very long claim
// lines cannot swell the footer.
constexpr std::size_t kAuditBytesShown = 1500;

// MaybeSelfCritiqueFooter reads only the first line of the reply, looking for CLEAN or
// UNSUPPORTED. Renaming either verdict word here means changing those checks as well.
constexpr std::string_view kAuditorSystem =
    "/no_think You are an EVE Online answer-quality auditor. Read the answer below and list "
    "every concrete factual claim it makes: numbers, ship classes, module names, system "
    "effects, ISK prices and jump distances. Tag each claim VERIFIED when the wiki context "
    "states it and UNSUPPORTED when the context does not. The first line holds only the "
    "verdict word: CLEAN when every claim is verified, UNSUPPORTED when any claim is not. "
    "Below it write one claim per line with its tag, at most 15 lines in all. Do not rewrite "
    "the answer.";

std::string AuditRequest(const GuardInput& input) {
  // An empty context is spelled out rather than left as a blank section. The auditor then sees
  // that nothing was retrieved, instead of reading a missing context as one that backs every
  // claim.
  const std::string context =
      input.RAGContext.empty() ? "(empty — no RAG retrieved)" : input.RAGContext;
  return "=== Wiki context ===\n" + context + "\n\n=== User question ===\n" + input.UserMessage +
         "\n\n=== Answer ===\n" + input.Response +
         "\n\nAudit the answer. Start with CLEAN or UNSUPPORTED on the first line.";
}

}  // namespace

// The answer is returned unchanged unless all of these hold: the switch is on (it defaults to
// off), the answer is at least 200 bytes, there is a chat client, the model call succeeds and the
// verdict is UNSUPPORTED. Every other exit returns the original text, so the audit can only add to
// the answer.
std::string MaybeSelfCritiqueFooter(const platform::Context& ctx, const GuardInput& input) {
  const std::string& answer = input.Response;
  if (!SwitchOn(input, kSelfCritiqueSwitch, false) || answer.size() < kShortestAudited) {
    return answer;
  }
  const platform::Logger log = platform::DefaultLogger();
  if (!input.Chat) {
    log.Warn("self_critique_skipped_no_chat");
    return answer;
  }
  const std::vector<nlohmann::json> messages = {
      {{"role", "system"}, {"content", std::string(kAuditorSystem)}},
      {{"role", "user"}, {"content", AuditRequest(input)}},
  };
  platform::Result<std::string> reply = AskModel(ctx, *input.Chat, messages, nullptr);
  if (!reply) {
    log.Warn("self_critique_call_failed", {{"error", FirstChars(reply.error().message(), 200)}});
    return answer;
  }
  const std::string audit = StripThinkBlocks(platform::TrimSpace(*reply));
  if (audit.empty()) return answer;
  const std::vector<std::string_view> lines = platform::SplitLines(audit);
  // The verdict is trimmed and upper-cased before it is tested. A first line of " clean."
  // therefore still counts as CLEAN.
  const std::string verdict = platform::ToUpper(platform::TrimSpace(lines.front()));
  // CLEAN must open the line, but UNSUPPORTED may appear anywhere in it. "Verdict: UNSUPPORTED" is
  // flagged, while "Verdict: CLEAN" falls through to the unrecognised branch and leaves the answer
  // alone.
  if (platform::HasPrefix(verdict, "CLEAN")) {
    log.Info("self_critique_clean");
    return answer;
  }
  if (verdict.find("UNSUPPORTED") == std::string::npos) {
    log.Info("self_critique_unrecognised", {{"preview", FirstChars(audit, 120)}});
    return answer;
  }
  log.Info("self_critique_flagged", {{"preview", FirstChars(audit, 200)}});
  std::vector<std::string_view> shown(
      lines.begin(), lines.begin() + std::min(lines.size(), kAuditLinesShown));
  const std::string head(platform::CutUTF8(platform::Join(shown, "\n"), kAuditBytesShown));
  return answer +
         "\n\n---\n⚠️ **Self-critique pass flagged unsupported claims** (audit, not ground-truth "
         "— verify with explicit tool calls if you need certainty):\n```\n" +
         head + "\n```";
}

}  // namespace veskar::guards
