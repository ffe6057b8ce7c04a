#ifndef VESKAR_CORE_TOOLS_HANDLERS_H_
#define VESKAR_CORE_TOOLS_HANDLERS_H_

// The tool handlers, one per catalogue entry (get_ship_bonuses and get_hull_facts share
// one). ExecuteTool reads the model's arguments and calls these with typed values; the
// guards and the fit view call a few of them directly.
//
// Every handler answers expected failures with a Markdown text for the model, marked as
// one (ToolResult::NoData). An error comes back only for a throttle wait ended by the
// caller's context and for an appraisal request that could not be built. The static data and the
// retriever may be absent (nullptr); the client is the process-wide one. All handlers are safe to
// run concurrently.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/tools/deps.h"
#include "core/tools/tool_result.h"
#include "platform/context.h"
#include "platform/error.h"

namespace veskar::tools {

// Game API and item tools.
ToolResult GetMarketPrice(const platform::Context& ctx, const Client& client, const sde::SDE* sde,
                          std::int64_t type_id);
ToolResult GetTypeInfo(const platform::Context& ctx, const Client& client, const sde::SDE* sde,
                       std::int64_t type_id);
ToolResult SearchItemByName(const platform::Context& ctx, const Client& client, const sde::SDE* sde,
                            const std::vector<std::string>& names);
ToolResult GetShipStats(const platform::Context& ctx, const Client& client, const sde::SDE* sde,
                        const std::string& ship_name);
ToolResult GetSovereignty(const platform::Context& ctx, const Client& client, const sde::SDE* sde,
                          const std::string& system_name);
ToolResult GetSystemActivity(const platform::Context& ctx, const Client& client,
                             const sde::SDE* sde, const std::string& system_name);

// Hull facts and canonical modules.
ToolResult GetHullFacts(const platform::Context& ctx, const sde::SDE* sde,
                        rag::QdrantRetriever* retriever, const std::string& ship_name);
ToolResult FindCanonicalModule(const sde::SDE* sde, const std::string& family,
                               const std::optional<std::string>& size);

// Community fits: the handlers read their own arguments from the whole object.
ToolResult GetFits(const platform::Context& ctx, const Deps& deps, const nlohmann::json& args);
ToolResult ListFits(const platform::Context& ctx, const Deps& deps, const nlohmann::json& args);

// Battle reports.
ToolResult AnalyzeBattle(const platform::Context& ctx, const Client& client, const sde::SDE* sde,
                         const std::string& url, const std::string& detail);

// Fitting validator.
ToolResult ValidateFitting(const platform::Context& ctx, const Client& client, const sde::SDE* sde,
                           const std::string& eft_text, bool alpha_clone);

// Appraisal and currency.
ToolResult AppraiseItems(const platform::Context& ctx, const Client& client,
                         const std::string& items, const std::string& janice_api_key);
ToolResult ConvertISKToReal(const platform::Context& ctx, const Client& client,
                            const std::string& currency, double isk_amount);

// Industry, reprocessing and skills (static data only).
ToolResult GetProductionChain(const sde::SDE* sde, const std::string& item_name, std::int64_t runs,
                              std::int64_t me_level, std::int64_t station_rig_level,
                              std::int64_t production_efficiency, double system_cost_index);
ToolResult GetReprocessingYield(const sde::SDE* sde, const std::string& item_name,
                                std::int64_t quantity, double refining_efficiency_pct);
ToolResult GetRequiredSkills(const sde::SDE* sde, const std::string& item_name,
                             const std::string& purpose);

// Routes, regions and stations (static data only).
ToolResult GetJumpsBetween(const sde::SDE* sde, const std::string& from_system,
                           const std::string& to_system, bool prefer_high_sec);
ToolResult GetSystemsInRegion(const sde::SDE* sde, const std::string& region_name, double sec_min,
                              double sec_max);
ToolResult GetNPCStations(const sde::SDE* sde, const std::string& system_name);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_HANDLERS_H_
