#include "services/native/view/components.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tools/dispatch.h"
#include "services/native/static/embedded.h"

namespace veskar::native::view {

std::span<const static_files::File> ComponentTree();  // generated from components/*.html

// The only source of TrustedHtml besides literals: the compiled-in component files.
class ComponentMarkup {
 public:
  static TrustedHtml Get(std::string_view name) {
    for (const auto& file : ComponentTree()) {
      if (file.path == name) return TrustedHtml(TrustedHtml::Embedded{}, file.data);
    }
    return TrustedHtml(TrustedHtml::Embedded{}, {});
  }
  static TrustedHtml Part(TrustedHtml whole, std::size_t from, std::size_t count) {
    return TrustedHtml(TrustedHtml::Embedded{}, whole.text().substr(from, count));
  }
};

namespace {

Component Fixed(std::string_view name) {
  TrustedHtml markup = ComponentMarkup::Get(name);
  return Component([markup](HtmlOut& out) { out.Raw(markup); });
}

// The named markup with `part` written in place of each `marker` in it.
Component Filled(std::string_view name, std::string_view marker, Component part) {
  TrustedHtml markup = ComponentMarkup::Get(name);
  std::vector<TrustedHtml> pieces;
  std::string_view text = markup.text();
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(marker, from)) != std::string_view::npos;
       from = at + marker.size()) {
    pieces.push_back(ComponentMarkup::Part(markup, from, at - from));
  }
  pieces.push_back(ComponentMarkup::Part(markup, from, std::string_view::npos));
  return Component([pieces = std::move(pieces), part = std::move(part)](HtmlOut& out) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) part.WriteTo(out);
      out.Raw(pieces[i]);
    }
  });
}

}  // namespace

Component Icons() { return Fixed("icons.html"); }
Component Sidebar() { return Fixed("sidebar.html"); }
Component Topbar() { return Fixed("topbar.html"); }
Component Chat() { return Fixed("chat.html"); }
// The fits browser and the abyss preview show the same fitting window, which
// fits-search.js fills wherever it stands.
Component PVE() { return Filled("pve.html", "<!--fit-overview-->\n", Fixed("fit_overview.html")); }
Component PVP() { return Fixed("pvp.html"); }
Component SettingsOverlay() { return Fixed("settings.html"); }

// The tools chip states the catalogue's real size, so it cannot fall out of step with
// the tools the model is offered.
Component Composer() {
  return Filled("composer.html", "<!--tool-count-->",
                Component([](HtmlOut& out) { out.Text(std::to_string(tools::kToolCount)); }));
}

}  // namespace veskar::native::view
