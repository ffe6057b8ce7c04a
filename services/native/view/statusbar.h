#ifndef VESKAR_SERVICES_NATIVE_VIEW_STATUSBAR_H_
#define VESKAR_SERVICES_NATIVE_VIEW_STATUSBAR_H_

// The page's bottom status bar: five preformatted texts, each shown as it is (escaped).

#include <string>

#include "services/native/view/component.h"

namespace veskar::native::view {

struct StatusbarData {
  std::string Runtime;  // the runtime state as a word: the hosted back end's, "degraded", "local"
  std::string Tools;    // the registered tool count, as text
  std::string Model;    // the active chat model's name
  std::string Eval;     // the evaluation summary ("97% / 190 Q")
  std::string Version;  // the version label, "v" first
};

// div.statusbar: div.l with the runtime (after a status pip), tool count, model and
// eval; div.r with the fixed session label and the version.
Component Statusbar(StatusbarData stats);

}  // namespace veskar::native::view

#endif  // VESKAR_SERVICES_NATIVE_VIEW_STATUSBAR_H_
