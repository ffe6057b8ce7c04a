#include "core/tools/catalogue.h"

#include <string>

namespace veskar::tools {

// The model reads these descriptions as instructions; each one promises only what its
// tool's answer really holds, since the model repeats whatever it is promised.
const std::string_view kToolSchemasJSON = R"catalogue([
  {
    "type": "function",
    "function": {
      "name": "get_market_price",
      "description": "Get the current market prices of an item in The Forge region (the Jita trade hub): the best sell price, the best buy price and the number of sell and buy orders. Needs the item's type_id; when you only know the name, call search_item_by_name first.",
      "parameters": {
        "type": "object",
        "properties": {
          "type_id": {
            "type": "integer",
            "description": "EVE type ID of the item, e.g. 34 for Tritanium or 44992 for PLEX."
          },
          "type_name": {
            "type": "string",
            "description": "Readable item name, used for display only."
          }
        },
        "required": [
          "type_id"
        ]
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "get_type_info",
      "description": "Get an item's record from the EVE API by type_id: its name, description, volume (m³), mass (kg) and group ID. When you only know the item's name, call search_item_by_name first to get the type_id.",
      "parameters": {
        "type": "object",
        "properties": {
          "type_id": {
            "type": "integer",
            "description": "EVE type ID of the item, e.g. 34 for Tritanium."
          }
        },
        "required": [
          "type_id"
        ]
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "search_item_by_name",
      "description": "Resolve item, ship or module names to EVE type IDs from the static game data. Call this before get_market_price or get_type_info whenever you only know a name. A name without an exact match comes back with its closest candidates; ask the user when unsure.",
      "parameters": {
        "type": "object",
        "properties": {
          "names": {
            "type": "array",
            "items": {
              "type": "string"
            },
            "description": "The names to resolve, e.g. [\"Vexor Navy Issue\", \"Tritanium\", \"Gila\"]."
          }
        },
        "required": [
          "names"
        ]
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "get_ship_stats",
      "description": "Get a ship's fitting attributes from the static game data: high, mid, low and rig slots, turret and launcher hardpoints, CPU capacity (tf) and power grid capacity (MW), with cargo, drone bay and shield and armor hit points. Call this before generating a fit so that the fit stays within the ship's slot and resource limits.",
      "parameters": {
        "type": "object",
        "properties": {
          "ship_name": {
            "type": "string",
            "description": "The ship's name, e.g. \"Vexor Navy Issue\"."
          }
        },
        "required": [
          "ship_name"
        ]
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "get_ship_bonuses",
      "description": "Get a ship's bonuses from the static game data: per-skill-level bonuses, role bonuses and the ship class, together with its slot and hardpoint counts. Call this before generating a fit so that you pick the weapon system the hull is bonused for: Amarr hulls favour lasers or missiles, Caldari missiles or hybrid turrets, Gallente hybrid turrets or drones, Minmatar projectile turrets or missiles, while pirate hulls have their own specific role bonuses. The answer lists the per-skill and role bonuses recorded for the ship in the game data (up to 20 of them).",
      "parameters": {
        "type": "object",
        "properties": {
          "ship_name": {
            "type": "string",
            "description": "The ship's name, e.g. \"Gila\"."
          }
        },
        "required": [
          "ship_name"
        ]
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "find_canonical_module",
      "description": "Look up the canonical static-data type names of a module family, such as Armor Repairer, Shield Extender, Warp Scrambler, Stasis Webifier, Afterburner, Microwarpdrive, Energy Neutralizer, Ballistic Control System or Drone Damage Amplifier. Call this when you are about to write a module that is not among the compatible_weapons or bonused_modules of get_hull_facts and you are not sure of its exact name. The answer is a short list of real published items (no SKINs, blueprints or specialisations).",
      "parameters": {
        "type": "object",
        "properties": {
          "family": {
            "type": "string",
            "description": "The module family, e.g. \"Armor Repairer\" or \"Warp Scrambler\"."
          },
          "size": {
            "type": "string",
            "description": "Optional size class prefix: \"Small\" for frigates and destroyers, \"Medium\" for cruisers and battlecruisers, \"Large\" for battleships and capitals."
          }
        },
        "required": [
          "family"
        ]
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "get_hull_facts",
      "description": "Get an authoritative static-data snapshot of a hull's fitting envelope: slot and hardpoint counts, drone bay, role and skill bonuses, and the canonical list of weapons the hull is restricted to when the game encodes such a lock. Call this before writing an EFT block for an unfamiliar or specialist hull, for example the Triglavian Damavik, Vedmak or Leshak, which take only Light, Heavy or Supratidal Entropic Disintegrators. When compatible_weapons is non-empty, use ONLY those type names: anything else is rejected by validate_fitting. When it is empty there is no lock, and role_bonuses and the hardpoint sizes decide.",
      "parameters": {
        "type": "object",
        "properties": {
          "ship_name": {
            "type": "string",
            "description": "The hull's name, e.g. \"Vedmak\"."
          }
        },
        "required": [
          "ship_name"
        ]
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "get_fits",
      "description": "Retrieve community ship fits, verbatim, from the indexed fit database (EVE Workbench, Abysstracker and two community abyss-fit pages; about 8,150 fits). Use this FIRST whenever the user asks for popular, community, proven, meta or \"best\" fits, or for Pellorin's or Vintrasol's fits; never invent a fit when this tool can answer. Each match comes with its raw EFT text and source URL. Optional filters: ship_name (exact), activity, context (wormhole, any abyss, an abyss weather type, abyss tier 1-6, ratting, solo), cost_class (cheap below 50M, mid 50-500M, blingy above 500M ISK), alpha_clone (fits flyable on Alpha skills), combat_role (role tag from the fit-sharing site, for PvP fits), source (one source only; \"pellorin\" or \"vintrasol\" for that author's fits), limit (default 5, hard maximum 10). When the answer contains \"NO FITS FOUND\", retry once with the most restrictive filter dropped, then generate a theorycrafted fit from game knowledge; never tell the user that the tool returned nothing.",
      "parameters": {
        "type": "object",
        "properties": {
          "ship_name": {
            "type": "string",
            "description": "Exact hull name, e.g. \"Gila\"."
          },
          "activity": {
            "type": "string",
            "enum": [
              "pvp",
              "pve",
              "hauler",
              "exploration",
              "mining",
              "logistics"
            ],
            "description": "What the fit is for."
          },
          "context": {
            "type": "string",
            "description": "Where it is flown: wormhole, abyss (any abyss), an abyss weather type (electrical, firestorm, exotic, gamma, dark), an abyss tier (t1 to t6), ratting or solo."
          },
          "cost_class": {
            "type": "string",
            "enum": [
              "cheap",
              "mid",
              "blingy"
            ],
            "description": "Budget: cheap is below 50M ISK, mid is 50-500M ISK, blingy is above 500M ISK."
          },
          "alpha_clone": {
            "type": "boolean",
            "description": "true for fits flyable on Alpha clone skills only."
          },
          "combat_role": {
            "type": "string",
            "enum": [
              "solo",
              "fleet"
            ],
            "description": "Role tag taken from the fit-sharing site, for PvP fits."
          },
          "source": {
            "type": "string",
            "enum": [
              "workbench",
              "abysstracker",
              "pellorin",
              "vintrasol"
            ],
            "description": "Restrict to one source; use \"pellorin\" or \"vintrasol\" when the user asks for that author's fits."
          },
          "limit": {
            "type": "integer",
            "description": "Number of fits to return: default 5, hard maximum 10."
          }
        }
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "list_fits",
      "description": "List community fits by exact payload filters (this is not a semantic search) when the user wants to see which fits exist, e.g. \"which Gila fits do you have?\", \"list the T4 abyss fits\" or \"show all of Vintrasol's fits\". The answer is a compact numbered list (ship, fit name, tags, source URL) with the total number of matching fits. Use get_fits instead when you need the modules of a fit to copy.",
      "parameters": {
        "type": "object",
        "properties": {
          "source": {
            "type": "string",
            "enum": [
              "workbench",
              "abysstracker",
              "zkillboard_meta",
              "pellorin",
              "vintrasol"
            ],
            "description": "Restrict to one source."
          },
          "ship_name": {
            "type": "string",
            "description": "Exact hull name, e.g. \"Gila\"."
          },
          "tag": {
            "type": "string",
            "description": "One fit_tags value, such as pvp, pve, abyss, abyss-t1 to abyss-t6, wh, cheap, blingy, alpha-clone, solo or fleet."
          },
          "filament_type": {
            "type": "string",
            "description": "Abyss filament type: electrical, firestorm, exotic, gamma or dark."
          },
          "limit": {
            "type": "integer",
            "description": "Number of fits to list: default 50, hard maximum 200."
          }
        }
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "analyze_battle",
      "description": "Analyse a battle report from zKillboard, WarBeacon or EVE Tools. Call this when the user pastes a zKillboard URL containing \"/related/\" or \"/br/\", a WarBeacon URL containing \"/br/report/\", or an EVE Tools battle-report URL containing \"/br/\" followed by a 24-hex-digit id. The answer gives the kills, the ISK destroyed, the ship composition of each side and the duration.",
      "parameters": {
        "type": "object",
        "properties": {
          "battle_url": {
            "type": "string",
            "description": "The battle report URL, e.g. https://zkillboard.com/related/30002187/202401151900/, https://warbeacon.net/br/report/3f2a9c4e-7b1d-4e8f-9a6c-2d5b8e1f0a7c or https://br.evetools.org/br/65a3f1c2b4d5e6f7a8b9c0d1"
          },
          "detail": {
            "type": "string",
            "enum": [
              "summary",
              "full"
            ],
            "description": "\"summary\" (default) or \"full\". \"full\" adds, per side, the top 10 weapon types by damage and the top 10 destroyed modules per slot; it is slower (about 5-15 s) because it fetches the killmails, and the result is cached for 30 minutes so that a follow-up turn is fast. Use it when the user follows up about damage, weapons, modules or what killed whom."
          }
        },
        "required": [
          "battle_url"
        ]
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "validate_fitting",
      "description": "Validate a fitting in EFT format: CPU, power grid and slot counts against the ship's attributes, assuming Power Grid Management V and CPU Management V (+25% power grid and +25% CPU) as the realistic skill baseline; modules limited per group and names that match no item are reported too. Call this after generating a fit and before presenting it.",
      "parameters": {
        "type": "object",
        "properties": {
          "eft_text": {
            "type": "string",
            "description": "The full fitting in EFT format, starting with the header line of ship name and fit name in square brackets, e.g. [Vexor, PvE Vexor]."
          }
        },
        "required": [
          "eft_text"
        ]
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "appraise_items",
      "description": "Appraise a list of items with Janice: the total buy, sell and split values in ISK and a link to the full appraisal.",
      "parameters": {
        "type": "object",
        "properties": {
          "items": {
            "type": "string",
            "description": "The items in multibuy or EFT format, one item per line with its quantity, e.g. \"Tritanium 10000\"."
          }
        },
        "required": [
          "items"
        ]
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "get_production_chain",
      "description": "Get the full material breakdown for manufacturing an item, expanded recursively through buildable components down to base minerals and planetary commodities. Use it for \"how many minerals to build X\" questions; it can also model a structure's material rigs and the system cost index.",
      "parameters": {
        "type": "object",
        "properties": {
          "item_name": {
            "type": "string",
            "description": "The item to build, e.g. \"Vexor\"."
          },
          "runs": {
            "type": "integer",
            "description": "Number of blueprint runs (default 1)."
          },
          "me_level": {
            "type": "integer",
            "description": "Blueprint material efficiency, 0-10 (default 10, a fully researched blueprint)."
          },
          "station_rig_level": {
            "type": "integer",
            "description": "Structure material rig level, 0-5 (default 0; level 5 saves 10% of the materials). Set it only when the user mentions a structure or its rigs."
          },
          "system_cost_index": {
            "type": "number",
            "description": "System cost index, 0.0-0.20 (default 0.0). It drives the install fee: fee = index x ISK value of the inputs x 1.04 (a 4% NPC tax)."
          },
          "industry_skills": {
            "type": "object",
            "description": "Optional industry skills; only production_efficiency (0-5) is honoured, e.g. {\"production_efficiency\": 5}."
          }
        },
        "required": [
          "item_name"
        ]
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "get_jumps_between",
      "description": "Get the number of jumps and the route between two solar systems, with each system's security. The shortest route is used by default; set prefer_high_sec to true to prefer a route through high-security space only (longer but safer).",
      "parameters": {
        "type": "object",
        "properties": {
          "from_system": {
            "type": "string",
            "description": "The starting solar system, e.g. \"Jita\"."
          },
          "to_system": {
            "type": "string",
            "description": "The destination solar system, e.g. \"Amarr\"."
          },
          "prefer_high_sec": {
            "type": "boolean",
            "description": "true to prefer a high-security-only route."
          }
        },
        "required": [
          "from_system",
          "to_system"
        ]
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "get_systems_in_region",
      "description": "List the solar systems of a region whose security lies within a band, with each system's security status (at most 60 are listed, with the total count).",
      "parameters": {
        "type": "object",
        "properties": {
          "region_name": {
            "type": "string",
            "description": "The region, e.g. \"The Forge\"."
          },
          "sec_min": {
            "type": "number",
            "description": "Lowest security status to include (default -1.0)."
          },
          "sec_max": {
            "type": "number",
            "description": "Highest security status to include (default 1.0)."
          }
        },
        "required": [
          "region_name"
        ]
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "get_npc_stations",
      "description": "List the NPC stations of a solar system with the total count and, for each station, up to six of the services its operation offers (such as market, repair facilities, reprocessing plant or factory). At most 30 stations are listed.",
      "parameters": {
        "type": "object",
        "properties": {
          "system_name": {
            "type": "string",
            "description": "The solar system, e.g. \"Jita\"."
          }
        },
        "required": [
          "system_name"
        ]
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "get_reprocessing_yield",
      "description": "Get the materials produced by reprocessing an item: ore, ice, salvage or modules.",
      "parameters": {
        "type": "object",
        "properties": {
          "item_name": {
            "type": "string",
            "description": "The item to reprocess, e.g. \"Veldspar\"."
          },
          "quantity": {
            "type": "integer",
            "description": "Number of units to reprocess (default 1)."
          },
          "refining_efficiency_pct": {
            "type": "number",
            "description": "Combined skill and facility reprocessing yield in percent, 0-100 (default 50)."
          }
        },
        "required": [
          "item_name"
        ]
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "get_required_skills",
      "description": "Get the skills required to fly a ship or use a module, or the skills required to build an item from its blueprint.",
      "parameters": {
        "type": "object",
        "properties": {
          "item_name": {
            "type": "string",
            "description": "The ship, module or item, e.g. \"Gila\"."
          },
          "purpose": {
            "type": "string",
            "enum": [
              "fly",
              "build"
            ],
            "description": "\"fly\" (default) for the skills to fly the ship or use the module; \"build\" for the blueprint's manufacturing skills."
          }
        },
        "required": [
          "item_name"
        ]
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "get_sovereignty",
      "description": "Get the alliance, corporation or faction holding sovereignty over a solar system, live from the EVE API (ESI).",
      "parameters": {
        "type": "object",
        "properties": {
          "system_name": {
            "type": "string",
            "description": "The solar system, e.g. \"1DQ1-A\"."
          }
        },
        "required": [
          "system_name"
        ]
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "get_system_activity",
      "description": "Get the kills of the last hour in a solar system (ship, pod and NPC kills), live from the EVE API (ESI). Use it for questions about recent kills, activity, or whether it is safe to undock.",
      "parameters": {
        "type": "object",
        "properties": {
          "system_name": {
            "type": "string",
            "description": "The solar system, e.g. \"Tama\"."
          }
        },
        "required": [
          "system_name"
        ]
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "convert_isk_to_real",
      "description": "Convert an ISK amount to US dollars and euros through the current PLEX price on the market, giving an indicative real-money value. When you present it, add that the game's maker forbids real-money trading and that the figure is for context only. Pass the amount as a plain number: 95 billion ISK is 95000000000, never written with digit-group underscores.",
      "parameters": {
        "type": "object",
        "properties": {
          "isk_amount": {
            "type": "number",
            "description": "The ISK amount as a plain JSON number without separators, e.g. 95000000000."
          },
          "currency": {
            "type": "string",
            "enum": [
              "USD",
              "EUR",
              "BOTH"
            ],
            "description": "Currency to show: USD, EUR or BOTH (default BOTH)."
          }
        },
        "required": [
          "isk_amount"
        ]
      }
    }
  }
])catalogue";

const std::vector<nlohmann::ordered_json>& ToolSchemas() {
  // A function-local static is the one-time guard: concurrent first callers wait for
  // the single decode.
  static const std::vector<nlohmann::ordered_json> schemas = [] {
    std::vector<nlohmann::ordered_json> list;
    auto doc = nlohmann::ordered_json::parse(kToolSchemasJSON, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_array()) return list;
    for (auto& tool : doc) list.push_back(std::move(tool));
    return list;
  }();
  return schemas;
}

}  // namespace veskar::tools
