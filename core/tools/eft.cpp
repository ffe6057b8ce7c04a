#include "core/tools/eft.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

#include "platform/ascii.h"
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

using EntryRun = std::pair<std::vector<EFTEntry>::iterator, std::vector<EFTEntry>::iterator>;

// The runs of entries that stand in one group, in text order.
std::vector<EntryRun> Groups(std::vector<EFTEntry>& entries) {
  std::vector<EntryRun> out;
  for (auto begin = entries.begin(); begin != entries.end();) {
    auto end = std::find_if(begin, entries.end(),
                            [&](const EFTEntry& e) { return e.group_index != begin->group_index; });
    out.emplace_back(begin, end);
    begin = end;
  }
  return out;
}

bool StartsWithEmptySlot(std::string_view line) {
  return line.size() >= 6 && platform::EqualFoldASCII(line.substr(0, 6), "[empty");
}

std::optional<EFTEntry> ReadItemLine(std::string_view line) {
  EFTEntry entry;
  line = StripOfflineSuffix(line);
  if (StartsWithEmptySlot(line)) {
    entry.name = std::string(line);
    entry.empty_slot = true;
    return entry;
  }
  auto take_count = [&entry](std::string_view& text) {
    if (auto m = platform::FindFirst(QuantitySuffix(), text)) {
      entry.quantity = ParseCount(m->Group(text, 1));
      entry.has_quantity = true;
      text = text.substr(0, m->begin());
    }
  };
  take_count(line);
  if (std::size_t comma = line.find(','); comma != std::string_view::npos) {
    line = platform::TrimSpace(line.substr(0, comma));
    // Models also write the count before the charge ("200mm AutoCannon II x3, EMP S"); it
    // is the module's own count, so it wins over one after the charge.
    take_count(line);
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
  fit.entries.reserve(lines.size() - header - 1);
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
    entry->group_index = group;
    fit.entries.push_back(std::move(*entry));
  }

  // A group of quantity lines only is the drone bay or the cargo hold, until the data
  // says otherwise (SettleBays).
  for (auto [begin, end] : Groups(fit.entries)) {
    const bool all_counted =
        std::all_of(begin, end, [](const EFTEntry& e) { return e.has_quantity; });
    for (auto it = begin; it != end; ++it) it->in_bay = all_counted;
  }
  return fit;
}

std::string_view StripOfflineSuffix(std::string_view line) {
  constexpr std::string_view kOffline = " /offline";
  line = platform::TrimSpace(line);
  if (line.size() >= kOffline.size() &&
      platform::EqualFoldASCII(line.substr(line.size() - kOffline.size()), kOffline)) {
    line = platform::TrimSpace(line.substr(0, line.size() - kOffline.size()));
  }
  return line;
}

void SettleBays(EFTFit& fit, const std::function<ItemKind(const EFTEntry&)>& kind_of) {
  // The game writes the racks first (low, mid, high, rig, subsystem), then the drone bay
  // and the cargo, so past the racks a group of quantities is read as ParseEFT read it.
  constexpr std::size_t kRackGroups = 4;
  bool past_racks = false;
  for (auto [begin, end] : Groups(fit.entries)) {
    if (past_racks || begin->group_index >= kRackGroups) break;
    bool module = false;
    bool subsystem = false;
    bool not_fitted = false;
    for (auto it = begin; it != end; ++it) {
      switch (kind_of(*it)) {
        case ItemKind::kModule:
          module = true;
          break;
        case ItemKind::kSubsystem:
          subsystem = true;
          break;
        case ItemKind::kNotFitted:
          not_fitted = true;
          break;
        case ItemKind::kUnknown:
          break;
      }
    }
    if (begin->in_bay) {
      // Modules and only modules make it a rack.
      const bool bay = not_fitted || !(module || subsystem);
      for (auto it = begin; it != end; ++it) it->in_bay = bay;
      past_racks = bay;
    }
    past_racks = past_racks || subsystem;
  }
}

}  // namespace veskar::tools
