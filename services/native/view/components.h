#ifndef VESKAR_SERVICES_NATIVE_VIEW_COMPONENTS_H_
#define VESKAR_SERVICES_NATIVE_VIEW_COMPONENTS_H_

// The page's fixed components. Each writes its markup unchanged: the markup is program
// text, kept as HTML files in components/ and compiled in (never served), and holds
// every id, class and data attribute that the page scripts read or write. A marker
// comment in a file stands for a part written in its place: the catalogue's tool count,
// or the fitting window (fit_overview.html) that two PVE views share.

#include "services/native/view/component.h"

namespace veskar::native::view {

Component Icons();            // the hidden SVG symbol library and the hull gradient
Component Sidebar();          // aside#sb
Component Topbar();           // header.main-head
Component Chat();             // section.view.view-chat
Component PVE();              // section.view.view-pve, with the Community Fits browser
Component PVP();              // section.view.view-pvp
Component Composer();         // div.composer-wrap, with the sign-in prompt
Component SettingsOverlay();  // #settingsOverlay

}  // namespace veskar::native::view

#endif  // VESKAR_SERVICES_NATIVE_VIEW_COMPONENTS_H_
