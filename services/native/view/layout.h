#ifndef VESKAR_SERVICES_NATIVE_VIEW_LAYOUT_H_
#define VESKAR_SERVICES_NATIVE_VIEW_LAYOUT_H_

// The one HTML page of the program: head with the versioned sheets, the components,
// the two flag scripts and the page's scripts in their fixed order.

#include <string>

#include "services/native/view/component.h"
#include "services/native/view/statusbar.h"

namespace veskar::native::view {

// `title` is shown followed by " — VESKAR". `auth_gate` is the service's sign-in
// switch and `is_desktop` true in the desktop program; both reach the scripts as the
// bare literals true or false. Every text of `stats` is escaped.
Component Layout(std::string title, bool auth_gate, StatusbarData stats, bool is_desktop);

}  // namespace veskar::native::view

#endif  // VESKAR_SERVICES_NATIVE_VIEW_LAYOUT_H_
