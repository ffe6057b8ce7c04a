/*
 * Render wraps a fresh HtmlOut around the writer; WriteTo reuses one and skips the body after a
 * failure.
 */
#include "services/native/view/component.h"

namespace veskar::native::view {

platform::Status Component::Render(const platform::Context& ctx, Writer& writer) const {
  HtmlOut out(ctx, writer);
  WriteTo(out);
  return out.Finish();
}

void Component::WriteTo(HtmlOut& out) const {
  if (!out.failed()) body_(out);
}

}  // namespace veskar::native::view
