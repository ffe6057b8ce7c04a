#ifndef VESKAR_SERVICES_NATIVE_CMD_DESKTOP_MAIN_THREAD_H_
#define VESKAR_SERVICES_NATIVE_CMD_DESKTOP_MAIN_THREAD_H_

// Every GTK and WebKit call belongs on the GTK main thread. Workers hand such work over with
// PostToMain, and hold WebKit objects through MainRef, whose last release also happens there.
// Work posted after the main loop has ended never runs (and what it holds is never freed):
// the process is exiting then.

#include <functional>
#include <memory>

namespace veskar::native::desktop {

// Runs `fn` on the main loop's next turn; never inline, even on the main thread, so a
// caller inside a WebKit callback is not re-entered. Safe from any thread.
void PostToMain(std::function<void()> fn);

// A reference on a GObject (or a boxed type, through `unref`) that may be held on any
// thread; the reference is given back on the main thread. Copies share one reference.
class MainRef {
 public:
  using Unref = void (*)(void*);
  MainRef() = default;
  // Takes over one reference the caller already holds.
  MainRef(void* object, Unref unref);
  // Takes over a GObject reference.
  static MainRef Adopt(void* gobject);

  // Main thread only.
  void* get() const { return holder_ ? holder_->object : nullptr; }
  template <typename T>
  T* as() const {
    return static_cast<T*>(get());
  }

 private:
  struct Holder {
    Holder(void* o, Unref u) : object(o), unref(u) {}
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder();
    void* object;
    Unref unref;
  };
  std::shared_ptr<Holder> holder_;
};

}  // namespace veskar::native::desktop

#endif  // VESKAR_SERVICES_NATIVE_CMD_DESKTOP_MAIN_THREAD_H_
