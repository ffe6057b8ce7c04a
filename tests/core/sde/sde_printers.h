#ifndef VESKAR_TESTS_CORE_SDE_SDE_PRINTERS_H_
#define VESKAR_TESTS_CORE_SDE_SDE_PRINTERS_H_

// Readable failure messages for the lookup result types.

#include <ostream>

#include "core/sde/sde.h"

namespace veskar::sde {

inline void PrintTo(const NamePair& p, std::ostream* os) {
  *os << "(" << p.type_id << ", \"" << p.type_name << "\")";
}
inline void PrintTo(const PhrasePair& p, std::ostream* os) {
  *os << "(\"" << p.phrase << "\", " << p.type_id << ")";
}
inline void PrintTo(const MaterialQuantity& m, std::ostream* os) {
  *os << "(" << m.type_id << " x" << m.quantity << ")";
}
inline void PrintTo(const SkillLevel& s, std::ostream* os) {
  *os << "(" << s.skill_id << " L" << s.level << ")";
}
inline void PrintTo(const TypeRecord& t, std::ostream* os) {
  *os << "(" << t.type_id << ", \"" << t.name << "\")";
}

}  // namespace veskar::sde

#endif  // VESKAR_TESTS_CORE_SDE_SDE_PRINTERS_H_
