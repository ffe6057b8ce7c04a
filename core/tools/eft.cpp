#include "core/tools/eft.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>

#include "platform/regex.h"
#include "platform/text.h"

namespace veskar::tools {
namespace {

// The header's ship name runs to the first comma after at least one character.
const RE2& HeaderPattern() {
  static const RE2 re(R"(^\[(.+?),)");
  return re;
}

// White space here is ASCII only, so a no-break space before "x5" keeps the suffix.
const RE2& QuantitySuffix() {
  static const RE2 re(R"(,?\s+x\s*([0-9]+)$)");
  return re;
}

// A count too large for the type saturates; nobody carries that many of anything.
std::int64_t ParseCount(std::string_view digits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t n = 0;
  for (char c : digits) {
    const int d = c - '0';
    if (n > (kMax - d) / 10) return kMax;
    n = n * 10 + d;
  }
  return n;
}

bool StartsWithEmptySlot(std::string_view line) {
  return line.size() >= 6 && platform::AsciiToLower(line.substr(0, 6)) == "[empty";
}

std::optional<EFTEntry> ReadItemLine(std::string_view line) {
  EFTEntry entry;
  if (StartsWithEmptySlot(line)) {
    entry.name = std::string(line);
    entry.empty_slot = true;
    return entry;
  }
  if (auto m = platform::FindFirst(QuantitySuffix(), line)) {
    entry.quantity = ParseCount(m->Group(line, 1));
    entry.has_quantity = true;
    line = line.substr(0, m->begin());
  }
  if (std::size_t comma = line.find(','); comma != std::string_view::npos) {
    line = line.substr(0, comma);
  }
  line = platform::TrimSpace(line);
  if (line.empty() || line.front() == '`') return std::nullopt;
  entry.name = std::string(line);
  return entry;
}

}  // namespace

EFTFit ParseEFT(std::string_view text) {
  EFTFit fit;
  const std::vector<std::string_view> lines = platform::SplitLines(platform::TrimSpace(text));

  std::size_t header = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = platform::TrimSpace(lines[i]);
    if (auto m = platform::FindFirst(HeaderPattern(), line)) {
      fit.ship_name = std::string(platform::TrimSpace(m->Group(line, 1)));
      header = i;
      break;
    }
  }
  if (fit.ship_name.empty()) return fit;

  // The group number keeps counting past the last label, so a drone group and a cargo
  // group after the subsystems are still told apart.
  std::size_t group = 0;
  std::vector<std::size_t> group_of;
  for (std::size_t i = header + 1; i < lines.size(); ++i) {
    const std::string_view line = platform::TrimSpace(lines[i]);
    if (line.empty()) {
      ++group;
      continue;
    }
    if (platform::HasPrefix(line, "```") || platform::HasPrefix(line, "//")) continue;
    if (line.front() == '[' && !StartsWithEmptySlot(line)) continue;
    std::optional<EFTEntry> entry = ReadItemLine(line);
    if (!entry) continue;
    entry->group = std::string(kEFTSlotOrder[std::min(group, kEFTSlotOrder.size() - 1)]);
    fit.entries.push_back(std::move(*entry));
    group_of.push_back(group);
  }

  // A group of quantity lines only is the drone bay or the cargo hold.
  for (std::size_t begin = 0; begin < fit.entries.size();) {
    std::size_t end = begin;
    bool all_counted = true;
    while (end < fit.entries.size() && group_of[end] == group_of[begin]) {
      all_counted = all_counted && fit.entries[end].has_quantity;
      ++end;
    }
    for (std::size_t i = begin; i < end; ++i) fit.entries[i].in_bay = all_counted;
    begin = end;
  }
  return fit;
}

}  // namespace veskar::tools
