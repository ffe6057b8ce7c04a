#include "core/tools/eft.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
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

// Cuts a count off the end of `text`; nullopt when it has none.
std::optional<std::int64_t> CutCount(std::string_view& text) {
  std::optional<platform::RegexMatch> m = platform::FindFirst(QuantitySuffix(), text);
  if (!m) return std::nullopt;
  const std::int64_t count = ParseCount(m->Group(text, 1));
  text = text.substr(0, m->begin());
  return count;
}

std::optional<EFTEntry> ReadItemLine(std::string_view line) {
  EFTEntry entry;
  line = StripOfflineSuffix(line);
  if (StartsWithEmptySlot(line)) {
    entry.name = std::string(line);
    entry.empty_slot = true;
    return entry;
  }
  const EFTItemLine item = ReadEFTItemLine(line);
  if (item.name.empty() || item.name.front() == '`') return std::nullopt;
  entry.name = std::string(item.name);
  entry.quantity = item.quantity;
  entry.has_quantity = item.has_quantity;
  return entry;
}

constexpr std::size_t kItemKinds = static_cast<std::size_t>(ItemKind::kNotFitted) + 1;
constexpr std::size_t Index(ItemKind k) { return static_cast<std::size_t>(k); }

bool IsRack(ItemKind k) { return k != ItemKind::kUnknown && k != ItemKind::kNotFitted; }

// The rack a free-slot line names: "[Empty Med slot]" stands in the mid rack.
ItemKind FreeSlotKind(std::string_view line) {
  const std::string lower = platform::AsciiToLower(line);
  if (platform::Contains(lower, "subsystem")) return ItemKind::kSubsystem;
  if (platform::Contains(lower, "high")) return ItemKind::kHigh;
  if (platform::Contains(lower, "med") || platform::Contains(lower, "mid")) return ItemKind::kMid;
  if (platform::Contains(lower, "low")) return ItemKind::kLow;
  if (platform::Contains(lower, "rig")) return ItemKind::kRig;
  return ItemKind::kUnknown;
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

EFTItemLine ReadEFTItemLine(std::string_view line) {
  EFTItemLine out;
  line = platform::TrimSpace(line);
  std::string_view rest = line;
  std::optional<std::int64_t> count = CutCount(rest);
  if (const std::size_t comma = rest.find(','); comma != std::string_view::npos) {
    std::string_view head = platform::TrimSpace(rest.substr(0, comma));
    out.charge = platform::TrimSpace(rest.substr(comma + 1));
    // Models also write the count before the charge ("200mm AutoCannon II x3, EMP S"); it
    // is the module's own count, so it wins over one after the charge, which then stays
    // with the charge as written.
    if (std::optional<std::int64_t> before = CutCount(head)) {
      if (count) out.charge = platform::TrimSpace(line.substr(comma + 1));
      count = before;
      out.quantity_before_charge = true;
    }
    rest = head;
  }
  out.name = platform::TrimSpace(rest);
  if (count) {
    out.quantity = *count;
    out.has_quantity = true;
  }
  return out;
}

bool StartsWithEmptySlot(std::string_view line) {
  return line.size() >= 6 && platform::EqualFoldASCII(line.substr(0, 6), "[empty");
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

ItemKind ItemKindOfSlot(const std::optional<std::string>& slot) {
  if (!slot) return ItemKind::kNotFitted;
  if (*slot == "high") return ItemKind::kHigh;
  if (*slot == "mid") return ItemKind::kMid;
  if (*slot == "low") return ItemKind::kLow;
  if (*slot == "rig") return ItemKind::kRig;
  if (*slot == "subsystem") return ItemKind::kSubsystem;
  return ItemKind::kNotFitted;
}

void SettleBays(EFTFit& fit, const std::function<ItemKind(const EFTEntry&)>& kind_of) {
  // The game writes the racks first (low, mid, high, rig, subsystem), then the drone bay
  // and the cargo.
  constexpr std::size_t kRackGroups = 4;
  std::array<bool, kItemKinds> filled{};
  auto kind = [&](const EFTEntry& e) { return e.empty_slot ? FreeSlotKind(e.name) : kind_of(e); };
  bool past_racks = false;
  bool after_bay = false;
  for (auto [begin, end] : Groups(fit.entries)) {
    past_racks = past_racks || begin->group_index >= kRackGroups;
    if (past_racks && begin->in_bay) {
      // A rack written late, or the bay and cargo: subsystems may stand anywhere past the
      // racks, modules only once a bay came before them.
      std::optional<ItemKind> rack;
      bool one_rack = true;
      for (auto it = begin; it != end && one_rack; ++it) {
        const ItemKind k = kind(*it);
        one_rack = IsRack(k) && !filled[Index(k)] && (!rack || *rack == k) &&
                   (after_bay || k == ItemKind::kSubsystem);
        rack = k;
      }
      if (one_rack && rack) {
        for (auto it = begin; it != end; ++it) it->in_bay = false;
        filled[Index(*rack)] = true;
      } else {
        after_bay = true;
      }
      continue;
    }
    bool module = false;
    bool subsystem = false;
    bool not_fitted = false;
    std::array<bool, kItemKinds> here{};
    for (auto it = begin; it != end; ++it) {
      const ItemKind k = kind(*it);
      here[Index(k)] = true;
      if (it->empty_slot) continue;
      module = module || (IsRack(k) && k != ItemKind::kSubsystem);
      subsystem = subsystem || k == ItemKind::kSubsystem;
      not_fitted = not_fitted || k == ItemKind::kNotFitted;
    }
    if (!past_racks && begin->in_bay) {
      // Modules and only modules make it a rack.
      const bool bay = not_fitted || !(module || subsystem);
      for (auto it = begin; it != end; ++it) it->in_bay = bay;
      past_racks = bay;
      after_bay = bay;
    }
    if (!begin->in_bay) {
      for (std::size_t i = 0; i < kItemKinds; ++i) filled[i] = filled[i] || here[i];
    }
    past_racks = past_racks || subsystem;
  }
}

}  // namespace veskar::tools
