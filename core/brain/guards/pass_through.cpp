// Guards that are not built yet. Each answers with its input, which is also what the
// guard itself answers whenever its preconditions are not met, so the pipeline keeps
// its order and its footers stay where they belong as each guard arrives.

#include "core/brain/guards/guards.h"

namespace veskar::guards {

std::string MaybeFitRepairLoop(const platform::Context&, const GuardInput& input) {
  return input.Response;
}

}  // namespace veskar::guards
