// Adds a sources section built from the retrieved passages to an answer that drew on a
// large context but cites nothing.

#include <re2/re2.h>

#include <set>
#include <string>
#include <vector>

#include "core/brain/guards/guard_support.h"
#include "core/brain/guards/guards.h"
#include "core/rag/fit_sources.h"
#include "platform/log.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace veskar::guards {
namespace {

// Below this the context is a passage or two, which the answer need not cite.
constexpr std::size_t kLeastCitedContextBytes = 5000;
// The cap counts entries that are kept, not sources that are read, so skipped and duplicate
// sources do not use up a slot.
constexpr std::size_t kMostInjectedSources = 3;

const RE2& URLSchemePattern() {
  static const RE2 re(R"((?i)^https?://)");
  return re;
}

// A non-object source, a missing key or a non-string value all give an empty string. A malformed
// source therefore ends up with empty fields and does not stop the loop.
std::string TrimmedText(const nlohmann::json& source, const char* key) {
  if (!source.is_object()) return {};
  auto it = source.find(key);
  if (it == source.end() || !it->is_string()) return {};
  return std::string(platform::TrimSpace(it->get_ref<const std::string&>()));
}

// Parentheses and spaces would end or break a markdown link target, so they are percent-encoded.
// For example, "a (b)" becomes "a%20%28b%29".
std::string EscapeURL(std::string_view url) {
  std::string out;
  for (char c : url) {
    if (c == ')') {
      out += "%29";
    } else if (c == '(') {
      out += "%28";
    } else if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

struct Entry {
  std::string title;
  std::string url;
};

}  // namespace

// Nothing is added if the answer is empty, no sources were passed, the answer already has a "##
// Sources" or "**Sources**" heading, it names a community fit host, or the retrieved context is
// under 5000 bytes.
std::string MaybeInjectMissingSources(const GuardInput& input) {
  const std::string& answer = input.Response;
  if (answer.empty() || input.Sources.empty() || answer.find("## Sources") != std::string::npos ||
      answer.find("**Sources**") != std::string::npos) {
    return answer;
  }
  if (rag::NamesCommunityFitHost(answer)) return answer;
  if (input.RAGContext.size() < kLeastCitedContextBytes) return answer;

  std::vector<Entry> taken;
  std::set<std::string> titles_without_url;
  std::set<std::string> urls;
  for (const nlohmann::json& source : input.Sources) {
    if (taken.size() == kMostInjectedSources) break;
    Entry entry{TrimmedText(source, "title"), TrimmedText(source, "url")};
    // A URL without an http or https scheme is cleared, but the entry can still be kept by its
    // title.
    if (!entry.url.empty() && !platform::MatchString(URLSchemePattern(), entry.url)) {
      entry.url.clear();  // only web links become links
    }
    if (entry.title.empty() && entry.url.empty()) continue;
    // Titles are deduplicated only among entries without a URL, and URLs only among linked
    // entries. So the same title with two different URLs appears twice.
    if (entry.url.empty()) {
      if (!titles_without_url.insert(entry.title).second) continue;
    } else if (!urls.insert(entry.url).second) {
      continue;
    }
    taken.push_back(std::move(entry));
  }
  const bool any_url =
      std::any_of(taken.begin(), taken.end(), [](const Entry& e) { return !e.url.empty(); });
  // If none of the kept entries has a link, no section is added at all. A list made only of titles
  // is never injected.
  if (!any_url) return answer;

  std::vector<std::string> lines;
  for (const Entry& e : taken) {
    if (!e.title.empty() && !e.url.empty()) {
      lines.push_back("- [" + EscapeMarkdownTitle(e.title) + "](" + EscapeURL(e.url) + ")");
    } else if (!e.url.empty()) {
      lines.push_back("- " + EscapeURL(e.url));
    } else {
      lines.push_back("- " + EscapeMarkdownTitle(e.title));
    }
  }
  platform::DefaultLogger().Info(
      "post_stream_sources_injected",
      {{"n_cited", taken.size()}, {"context_chars", input.RAGContext.size()}});
  // The heading added here is one the first check looks for, so running this guard again on its
  // own output returns it unchanged.
  return answer + "\n\n## Sources\n" + platform::Join(lines, "\n");
}

}  // namespace veskar::guards
