#ifndef VESKAR_CORE_SDE_HANDLE_INTERNAL_H_
#define VESKAR_CORE_SDE_HANDLE_INTERNAL_H_

// What the lookup files share behind SDE: the pool, the jump graph, and the
// connection-level forms of the lookups that other lookups build on. A lookup takes
// one connection and passes it down, so no call ever waits for a second connection
// while holding the first (which would deadlock a busy pool).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/sde/sde.h"
#include "core/sde/sqlite.h"

namespace veskar::sde {

// The stargate graph with systems numbered densely, so a search runs over vectors.
struct MapCaches {
  std::unordered_map<std::int64_t, std::int32_t> index;  // system id -> node
  std::vector<std::int64_t> ids;                         // node -> system id
  std::vector<std::vector<std::int32_t>> neighbours;     // jump rows in table order
  // The same lists ordered by security, highest first, equal securities in row order.
  std::vector<std::vector<std::int32_t>> neighbours_by_security;
  std::vector<double> security;  // 0 for a system without a security value
};

struct SDE::Impl {
  std::shared_ptr<ConnectionPool> pool;
  std::once_flag map_once;
  MapCaches map;  // written once under map_once, read-only afterwards

  // The canonical names of each bonus rule's module family, per hull size, as hull
  // facts list them. A family lookup is a scan of every type name (the pattern has a
  // leading wildcard, so no index helps) and its answer depends only on the file, which
  // is immutable; the rule table bounds the entries. Guarded by families_mu.
  std::mutex families_mu;
  std::map<std::pair<std::size_t, std::string>, std::vector<TypeRecord>> families;

  // GetModuleSlot by type: asked for every module of every fit the guards read, and the
  // file never changes; at most one entry per type of the file. Guarded by slots_mu.
  std::mutex slots_mu;
  std::unordered_map<std::int64_t, std::optional<std::string>> slots;

  // NameWords by category list: every name of those categories is read for it, and the
  // file never changes. Guarded by words_mu.
  std::mutex words_mu;
  std::map<std::vector<std::int64_t>, std::shared_ptr<const std::unordered_set<std::string>>> words;
};

namespace detail {

// Steps through every row, calling `row` for each. False when the query failed, in
// which case the lookup gives its nothing-result.
template <typename F>
bool ForEachRow(Statement& st, F&& row) {
  for (;;) {
    switch (st.Step()) {
      case Statement::StepResult::kRow:
        row(st);
        break;
      case Statement::StepResult::kDone:
        return true;
      case Statement::StepResult::kError:
        return false;
    }
  }
}

bool HasTable(Connection& c, std::string_view name);

// Each word of a type name that NameWords counts (capitalised or starting with a digit),
// as NameWordKey gives it.
void ForEachNameWord(std::string_view name, const std::function<void(std::string)>& word);

// Runs `select_in`, a fixed "SELECT id, name FROM ... WHERE id IN (" head, over `ids`
// (bound, never spliced) and maps each id to its name. Empty when the query failed.
std::map<std::int64_t, std::string> NamesByID(Connection& c, std::string_view select_in,
                                              const std::vector<std::int64_t>& ids);

std::optional<std::string> GetTypeName(Connection& c, std::int64_t type_id);
// With `unpublished`, the names whose only namesakes are unpublished go there instead of
// into the result.
std::map<std::string, std::int64_t> ResolveNames(Connection& c,
                                                 const std::vector<std::string>& names,
                                                 std::vector<std::string>* unpublished = nullptr);
std::vector<NamePair> FuzzyMatch(Connection& c, std::string_view name, int limit,
                                 double lowest_ratio);

std::map<std::int64_t, double> GetDogma(Connection& c, std::int64_t type_id);
std::optional<std::int64_t> GetGroupID(Connection& c, std::int64_t type_id);
std::optional<std::int64_t> GetCategoryID(Connection& c, std::int64_t type_id);

}  // namespace detail
}  // namespace veskar::sde

#endif  // VESKAR_CORE_SDE_HANDLE_INTERNAL_H_
