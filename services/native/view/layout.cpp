/*
 * Builds the single HTML page as a Component whose render function writes the whole document in
 * one fixed order. The title, flags and status data are moved into the lambda, so the Component
 * keeps its own copies after Layout returns. The head holds the title, viewport, the external font
 * sheet, three Asset-resolved sheets and the icon. The body holds the icon sprite, then an app
 * shell containing the sidebar and a main area with the mode panels, composer and status bar, then
 * the settings overlay. After these come the two flag scripts and the script tags.
 */
#include "services/native/view/layout.h"

#include <utility>

#include "services/native/view/asset.h"
#include "services/native/view/components.h"

namespace veskar::native::view {

namespace {

constexpr std::string_view kFontSheet =
    "https://fonts.googleapis.com/css2?family=Space+Grotesk:wght@300;400;500;600;700"
    "&family=JetBrains+Mono:wght@400;500;600&display=swap";

// The href goes through URLAttr rather than Raw; only the surrounding tag text is written raw.
void StyleSheet(HtmlOut& out, std::string_view href) {
  out.Raw("<link rel=\"stylesheet\"");
  out.URLAttr("href", href);
  out.Raw(">");
}

// With `deferred` the script runs after parsing ends, in document order among the other deferred
// scripts. Without it, the script runs as soon as the parser reaches it.
void Script(HtmlOut& out, std::string_view src, bool deferred) {
  out.Raw("<script");
  out.URLAttr("src", src);
  if (deferred) {
    out.Raw(" defer></script>");
  } else {
    out.Raw("></script>");
  }
}

}  // namespace

Component Layout(std::string title, bool auth_gate, StatusbarData stats, bool is_desktop) {
  return Component(
      [title = std::move(title), auth_gate, stats = std::move(stats), is_desktop](HtmlOut& out) {
        // The version label appears twice: here as an attribute of the html element, and again as
        // text in the status bar.
        out.Raw("<!doctype html>\n<html lang=\"en\"");
        out.Attr("data-app-version", stats.Version);
        out.Raw(">\n<head>\n<meta charset=\"utf-8\">\n<title>");
        out.Text(title);
        out.Raw(
            " — VESKAR</title>\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
        // Sheets load in the order written, so rules in app.css and fits-search.css can override
        // tokens.css.
        StyleSheet(out, kFontSheet);
        StyleSheet(out, Asset("/static/css/tokens.css"));
        StyleSheet(out, Asset("/static/css/app.css"));
        StyleSheet(out, Asset("/static/css/fits-search.css"));
        out.Raw(
            "\n<link rel=\"icon\" type=\"image/svg+xml\" href=\"/static/img/veskar-icon.svg\">\n"
            "</head>\n<body>\n");
        Icons().WriteTo(out);
        out.Raw("<div class=\"app\">\n");
        Sidebar().WriteTo(out);
        // data-mode starts as "chat"; the PVE and PVP panels are written into the same main
        // element next to the chat.
        out.Raw("<main id=\"mainArea\" class=\"main\" data-mode=\"chat\">\n");
        Topbar().WriteTo(out);
        Chat().WriteTo(out);
        PVE().WriteTo(out);
        PVP().WriteTo(out);
        Composer().WriteTo(out);
        Statusbar(stats).WriteTo(out);
        out.Raw("</main>\n</div>\n");
        SettingsOverlay().WriteTo(out);
        // Flags are chosen among fixed literals: no data ever enters a script element.
        if (auth_gate) {
          // Both flags are written before app.js, so they are already set on window when that
          // non-deferred script runs.
          out.Raw("<script>window.veskarAuthGateEnabled = true;</script>\n");
        } else {
          out.Raw("<script>window.veskarAuthGateEnabled = false;</script>\n");
        }
        if (is_desktop) {
          out.Raw("<script>window.veskarIsDesktop = true;</script>\n");
        } else {
          out.Raw("<script>window.veskarIsDesktop = false;</script>\n");
        }
        // app.js, marked and purify run as the parser reaches them. All deferred scripts run only
        // after parsing ends. As a result, marked and purify run before auth.js even though they
        // appear later in the list, and chat.js runs last.
        Script(out, Asset("/static/js/app.js"), false);
        Script(out, Asset("/static/js/auth.js"), true);
        Script(out, Asset("/static/js/settings.js"), true);
        Script(out, Asset("/static/js/conversations.js"), true);
        Script(out, Asset("/static/js/ui_controls.js"), true);
        Script(out, Asset("/static/js/fits-search.js"), true);
        Script(out, Asset("/static/js/bugreport.js"), true);
        // marked and purify are referenced by their plain path, not through Asset.
        Script(out, "/static/js/marked.min.js", false);
        Script(out, "/static/js/purify.min.js", false);
        Script(out, Asset("/static/js/stubs.js"), true);
        Script(out, Asset("/static/js/chat.js"), true);
        out.Raw("\n</body>\n</html>\n");
      });
}

}  // namespace veskar::native::view
