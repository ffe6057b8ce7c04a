#ifndef VESKAR_CORE_TOOLS_KILLMAIL_H_
#define VESKAR_CORE_TOOLS_KILLMAIL_H_

// The canonical killmail of the battle reports: every site's killmails are converted
// to it for the per-side breakdown. Its members carry the game API's JSON keys, so an
// ESI killmail decodes straight into it. Plain values; copy freely.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"

namespace veskar::tools {

struct KillmailVictimItem {
  std::int64_t Flag = 0;  // inventory flag: the slot or bay the item sat in
  std::int64_t ItemTypeID = 0;
  std::int64_t QuantityDropped = 0;
  std::int64_t QuantityDestroyed = 0;
};

struct KillmailVictim {
  std::int64_t ShipTypeID = 0;
  std::int64_t AllianceID = 0;
  std::int64_t CorporationID = 0;
  std::int64_t CharacterID = 0;  // 0 for structures
  std::int64_t FactionID = 0;
  std::vector<KillmailVictimItem> Items;  // one level; container contents are not read
};

struct KillmailAttacker {
  std::int64_t WeaponTypeID = 0;
  std::int64_t DamageDone = 0;
  std::int64_t ShipTypeID = 0;
  std::int64_t AllianceID = 0;
  std::int64_t CorporationID = 0;
  std::int64_t CharacterID = 0;
  std::int64_t FactionID = 0;
  bool FinalBlow = false;
};

struct Killmail {
  std::int64_t KillmailID = 0;
  std::int64_t SolarSystemID = 0;  // 0 when the source does not give it
  KillmailVictim Victim;
  std::vector<KillmailAttacker> Attackers;
};

// Killmail id -> side label ("Side A", "Side 2", ...), the side of the victim.
using SideLookup = std::map<std::int64_t, std::string>;

// Reads a killmail in the game API's form. Missing or null members read as zero; a
// member of the wrong type fails the decode, as does a document that is not an object.
platform::Result<Killmail> DecodeKillmail(const platform::Json& j);
platform::Result<Killmail> DecodeKillmail(std::string_view body);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_KILLMAIL_H_
