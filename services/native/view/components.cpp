#include "services/native/view/components.h"

#include <span>
#include <string>
#include <string_view>

#include "core/tools/dispatch.h"
#include "services/native/static/embedded.h"

namespace veskar::native::static_files {
std::span<const File> ComponentTree();  // generated from components/*.html
}  // namespace veskar::native::static_files

namespace veskar::native::view {

// The only source of TrustedHtml besides literals: the compiled-in component files.
class ComponentMarkup {
 public:
  static TrustedHtml Get(std::string_view name) {
    for (const auto& file : static_files::ComponentTree()) {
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

}  // namespace

Component Icons() { return Fixed("icons.html"); }
Component Sidebar() { return Fixed("sidebar.html"); }
Component Topbar() { return Fixed("topbar.html"); }
Component Chat() { return Fixed("chat.html"); }
Component PVE() { return Fixed("pve.html"); }
Component PVP() { return Fixed("pvp.html"); }
Component SettingsOverlay() { return Fixed("settings.html"); }

// The tools chip states the catalogue's real size, so it cannot fall out of step with
// the tools the model is offered.
Component Composer() {
  TrustedHtml markup = ComponentMarkup::Get("composer.html");
  constexpr std::string_view kMarker = "<!--tool-count-->";
  std::size_t at = markup.text().find(kMarker);
  if (at == std::string_view::npos) return Fixed("composer.html");
  TrustedHtml head = ComponentMarkup::Part(markup, 0, at);
  TrustedHtml tail = ComponentMarkup::Part(markup, at + kMarker.size(), std::string_view::npos);
  return Component([head, tail](HtmlOut& out) {
    out.Raw(head);
    out.Text(std::to_string(tools::kToolCount));
    out.Raw(tail);
  });
}

}  // namespace veskar::native::view
