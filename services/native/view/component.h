#ifndef VESKAR_SERVICES_NATIVE_VIEW_COMPONENT_H_
#define VESKAR_SERVICES_NATIVE_VIEW_COMPONENT_H_

// A renderable piece of the page. Rendering checks the context first (a cancelled
// request gets its error and no bytes), writes through one buffered HtmlOut that is
// flushed and released at the end, and returns the first failed write.
// A Component is cheap to copy and holds its data by value, so it may outlive the
// arguments it was made from. Render is const and safe to call from several threads.

#include <functional>
#include <utility>

#include "platform/context.h"
#include "platform/error.h"
#include "services/native/view/html.h"

namespace veskar::native::view {

class Component {
 public:
  using Body = std::function<void(HtmlOut&)>;
  explicit Component(Body body) : body_(std::move(body)) {}

  platform::Status Render(const platform::Context& ctx, Writer& writer) const;
  // Writes into a render already under way (a component inside another).
  void WriteTo(HtmlOut& out) const;

 private:
  Body body_;
};

}  // namespace veskar::native::view

#endif  // VESKAR_SERVICES_NATIVE_VIEW_COMPONENT_H_
