/*
 * Renders the status bar as one fixed HTML string. The five StatusbarData texts are placed through
 * Text: runtime, tools, model and eval go into div.l, and the version goes into div.r. The
 * captured copy of stats is moved into the lambda, so the Component owns it.
 */
#include "services/native/view/statusbar.h"

#include <utility>

namespace veskar::native::view {

Component Statusbar(StatusbarData stats) {
  return Component([stats = std::move(stats)](HtmlOut& out) {
    out.Raw("<div class=\"statusbar\"><div class=\"l\"><span><span class=\"pip\"></span>veskar · ");
    out.Text(stats.Runtime);
    out.Raw("</span> <span>tools registered · ");
    out.Text(stats.Tools);
    out.Raw("</span> <span>model · ");
    out.Text(stats.Model);
    out.Raw("</span> <span>eval · ");
    out.Text(stats.Eval);
    out.Raw("</span></div><div class=\"r\">session · 4b2c <span>");
    out.Text(stats.Version);
    out.Raw("</span></div></div>");
  });
}

}  // namespace veskar::native::view
