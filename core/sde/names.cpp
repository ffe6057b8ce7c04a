#include "core/sde/handle.h"

namespace veskar::sde {

namespace detail {

std::optional<std::string> GetTypeName(Connection& c, std::int64_t type_id) {
  Statement st = c.Prepare("SELECT typeName FROM invTypes WHERE typeID = ?");
  st.BindAll(type_id);
  if (st.Step() != Statement::StepResult::kRow) return std::nullopt;
  return st.Text(0);
}

}  // namespace detail

std::optional<std::string> SDE::GetTypeName(std::int64_t type_id) const {
  ConnectionLease c = Acquire();
  if (!c) return std::nullopt;
  return detail::GetTypeName(*c, type_id);
}

}  // namespace veskar::sde
