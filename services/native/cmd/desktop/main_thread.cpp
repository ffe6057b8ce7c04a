#include "services/native/cmd/desktop/main_thread.h"

#include <glib-object.h>

namespace veskar::native::desktop {
namespace {

gboolean RunPosted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void FreePosted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void PostToMain(std::function<void()> fn) {
  // An idle source rather than g_main_context_invoke: invoke runs the function at once on a
  // thread that can acquire the context, which after the loop has ended is any worker.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // GLib's C interface takes the closure as a plain pointer; FreePosted owns it from here.
  g_source_set_callback(source, RunPosted, new std::function<void()>(std::move(fn)), FreePosted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

MainRef::MainRef(void* object, Unref unref)
    : holder_(object ? std::make_shared<Holder>(object, unref) : nullptr) {}

MainRef MainRef::Adopt(void* gobject) { return MainRef(gobject, g_object_unref); }

MainRef::Holder::~Holder() {
  if (object == nullptr) return;
  PostToMain([object = object, unref = unref] { unref(object); });
}

}  // namespace veskar::native::desktop
