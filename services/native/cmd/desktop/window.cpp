/*
 * Runs the desktop window. GtkWindowRunner::Run starts GTK and builds a WebKit context whose
 * storage lives under the user's data and cache directories. It registers the scheme bridge and,
 * when a bound object is named, a script message handler with replies plus a document-start script
 * from BindingScript, then shows the window and blocks in gtk_main. A Shell on Run's stack carries
 * what the signal handlers need: OnDecidePolicy sends every navigation through NavigationPolicy,
 * and OnScriptMessage runs bound methods on the shared TaskGroup and posts each result back to the
 * main thread as the reply. Closing the window ends the loop, after which Run cancels the tasks,
 * waits a bounded time and reports how many still ran.
 */
#include "services/native/cmd/desktop/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/url.h"
#include "services/native/cmd/desktop/bridge_http.h"
#include "services/native/cmd/desktop/cookie_jar.h"
#include "services/native/cmd/desktop/main_thread.h"
#include "services/native/cmd/desktop/navigation_policy.h"
#include "services/native/cmd/desktop/scheme_bridge.h"
#include "services/native/cmd/desktop/task_group.h"

namespace veskar::native::desktop {
namespace {

// Everything one run of the window owns. Lives on Run's stack; the signal handlers get a
// pointer to it, and it outlives the main loop.
struct Shell {
  WindowSpec spec;
  // Run hands this same group to the scheme bridge, and script calls start on it too, so the one
  // CancelAll after the loop reaches every script call and whatever the bridge started on it.
  std::shared_ptr<TaskGroup> tasks = std::make_shared<TaskGroup>();
  std::shared_ptr<CookieJar> jar = std::make_shared<CookieJar>();
  std::shared_ptr<NavigationPolicy> policy;
  std::unique_ptr<SchemeBridge> bridge;
  // GTK owns both once they are created; the shell only borrows them, and Run makes the view the
  // window's child.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Gives only the scheme, or an empty string when the URL does not parse, so the logs record which
// kind of link was refused without the rest of the URL.
std::string SchemeOf(const std::string& url) {
  auto u = platform::URL::Parse(url);
  return u ? u->scheme : "";
}

// Main thread only.
void OpenInBrowserNow(const platform::Logger& log, const std::string& url) {
  // The check sits on the path every caller takes, so the navigation handler and the start-up
  // hook's OpenInBrowser are held to the same rule.
  if (!IsOpenableInBrowser(url)) {
    log.Warn("open_in_browser_refused", {{"scheme", SchemeOf(url)}});
    return;
  }
  // GIO hands the URL to the default handler as one argument; no shell ever sees it.
  GError* err = nullptr;
  // GIO sets err on failure; the message falls back to unknown in case err is left null, and
  // g_clear_error frees it and resets the pointer.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    log.Warn("open_in_browser_failed", {{"err", err != nullptr ? err->message : "unknown"}});
    g_clear_error(&err);
  }
}

gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  // Returning FALSE leaves response decisions to WebKit's default; only navigation and new-window
  // actions are judged here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* shell = static_cast<Shell*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // The request's URI may be null, hence the empty-string substitution here and again in the
  // refusal log.
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const NavigationKind kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                                  ? NavigationKind::kNewWindow
                                  : NavigationKind::kNavigation;
  // WebKitGTK's UI-process API cannot tell a sub-frame's navigation from the main frame's;
  // the page has no frames of its own, so every navigation is judged as a main-frame one.
  NavigationDecision d = shell->policy->Decide(uri != nullptr ? uri : "", kind);
  // Every branch but kAllow ignores the original decision, and returning TRUE afterwards tells
  // WebKit the decision was handled.
  switch (d.action) {
    case NavigationAction::kAllow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationAction::kLoadOnScheme:
      webkit_policy_decision_ignore(decision);
      // The policy's URL, not the requested one, loads in this same view, so a new-window request
      // judged kLoadOnScheme also stays in the one window.
      webkit_web_view_load_uri(view, d.url.c_str());
      break;
    case NavigationAction::kOpenInBrowser:
      webkit_policy_decision_ignore(decision);
      OpenInBrowserNow(shell->spec.log, d.url);
      break;
    case NavigationAction::kRefuse:
      webkit_policy_decision_ignore(decision);
      shell->spec.log.Info("navigation_refused", {{"scheme", SchemeOf(uri != nullptr ? uri : "")}});
      break;
  }
  return TRUE;
}

void ReplyError(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

gboolean OnScriptMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const ScriptObject& bound = shell->spec.bound;
  // Every page the view shows can post to the handler, the provider's sign-in pages too.
  const char* page = webkit_web_view_get_uri(shell->view);
  // The check uses the URL the view shows now, not the sender of the message, so any message that
  // arrives while a page off the app scheme is loaded is refused.
  if (page == nullptr || !IsAppURL(page)) {
    ReplyError(reply, bound.name + ": not available to this page");
    return TRUE;
  }
  std::string method;
  // Parsing runs with exceptions off, so malformed JSON becomes a discarded value; a missing or
  // non-string method leaves method empty, which then fails the lookup unless a method is named
  // with the empty string.
  if (char* json = jsc_value_to_json(value, 0); json != nullptr) {
    auto parsed = nlohmann::json::parse(json, nullptr, false);
    g_free(json);
    if (parsed.is_object() && parsed.contains("method") && parsed["method"].is_string()) {
      method = parsed["method"].get<std::string>();
    }
  }
  auto it = bound.methods.find(method);
  if (it == bound.methods.end()) {
    ReplyError(reply, bound.name + ": unknown method");
    return TRUE;
  }
  // The reply and the JS context get references before the task starts because the task outlives
  // this handler; the lambda copies hold them until the posted reply has run.
  MainRef reply_ref(webkit_script_message_reply_ref(reply), [](void* r) {
    webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(r));
  });
  MainRef js_context = MainRef::Adopt(g_object_ref(jsc_value_get_context(value)));
  // Start returns false when the group takes no more work, as after CancelAll; the page then gets
  // an answer at once instead of a promise left unsettled.
  const bool started = shell->tasks->Start(
      [fn = it->second, reply_ref, js_context, name = bound.name + "." + method](
          const platform::Context& ctx, const platform::CancelFunc&) {
        platform::Result<nlohmann::json> result = platform::Error(name + ": failed");
        // A method that throws becomes an error carrying the bound name and method, e.g. app.save:
        // disk full for bound name app and method save.
        try {
          result = fn(ctx);
        } catch (const std::exception& e) {
          result = platform::Error(name + ": " + e.what());
        }
        // The task only computes; PostToMain carries the result back so the reply is answered on
        // the main thread.
        PostToMain([reply_ref, js_context, result = std::move(result)] {
          auto* r = reply_ref.as<WebKitScriptMessageReply>();
          if (!result) {
            ReplyError(r, result.error().message());
            return;
          }
          // The replace handler writes invalid UTF-8 as replacement characters instead of
          // throwing, so dump cannot throw out of the posted lambda.
          const std::string json =
              result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
          // The value is built in the page's own JS context; the local reference is dropped once
          // the reply has been given.
          JSCValue* v = jsc_value_new_from_json(js_context.as<JSCContext>(), json.c_str());
          webkit_script_message_reply_return_value(r, v);
          g_object_unref(v);
        });
      });
  if (!started) ReplyError(reply, bound.name + ": shutting down");
  return TRUE;
}

// A script's window.close() ends here: destroying the window fires destroy, which quits the main
// loop.
void OnViewClose(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->spec.options.program_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session's create-web-view is answered with the existing view, so a driver takes over the
  // one window instead of opening another.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell_ptr) -> WebKitWebView* {
                     return static_cast<Shell*>(shell_ptr)->view;
                   }),
                   shell);
}

void SetWindowBackground(GtkWidget* window, const RGBA& c) {
  GtkCssProvider* css = gtk_css_provider_new();
  // GTK's CSS wants the alpha as a fraction: the default background {6,8,12,255} gives
  // rgba(6,8,12,1.000000), since std::to_string writes six decimals.
  const std::string rule = "window { background-color: rgba(" + std::to_string(c.r) + "," +
                           std::to_string(c.g) + "," + std::to_string(c.b) + "," +
                           std::to_string(c.a / 255.0) + "); }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context keeps its own reference to the provider, so the local one can be released.
  g_object_unref(css);
}

std::string UserDir(const char* base, const std::string& name) {
  // The parts are joined with the platform separator, so a base of /home/u/.local/share and the
  // name veskar give /home/u/.local/share/veskar.
  gchar* path = g_build_filename(base, name.c_str(), nullptr);
  std::string out(path);
  g_free(path);
  return out;
}

}  // namespace

// Only method names reach the script: each becomes a quoted JS string literal, with commas from
// the second one on, so methods a and b give ["a","b"] in the map's sorted order.
std::string BindingScript(const ScriptObject& object) {
  std::string methods = "[";
  for (const auto& [name, fn] : object.methods) {
    if (methods.size() > 1) methods += ",";
    methods += JSStringLiteral(name);
  }
  methods += "]";
  // The script returns early when the message handler is missing, so such pages get no global.
  // Each generated function posts {method} and returns what postMessage returns. The global is
  // defined non-writable over a frozen object, so page script cannot swap its methods.
  return "(() => {\n"
         "  const h = window.webkit && window.webkit.messageHandlers &&\n"
         "      window.webkit.messageHandlers[" +
         JSStringLiteral(object.name) +
         "];\n"
         "  if (!h) return;\n"
         "  const api = {};\n"
         "  for (const method of " +
         methods +
         ") api[method] = () => h.postMessage({method});\n"
         "  Object.defineProperty(window, " +
         JSStringLiteral(object.global) +
         ", {value: Object.freeze(api)});\n"
         "})();\n";
}

platform::Result<WindowOutcome> GtkWindowRunner::Run(WindowSpec spec) {
  // Before anything of WebKit exists: it decides where the page's storage lives.
  g_set_prgname(spec.options.program_name.c_str());
  // Without a display gtk_init_check fails; the error names DISPLAY's value when it is set and
  // non-empty, e.g. cannot open display ":1".
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    if (display != nullptr && *display != '\0') {
      return platform::Error(std::string("cannot open display \"") + display + "\"");
    }
    return platform::Error("cannot open display");
  }

  // Every handler connected with &shell relies on this frame lasting until gtk_main returns.
  Shell shell;
  shell.spec = std::move(spec);
  // opt refers into shell.spec, so it is taken only after the spec has been moved in.
  const WindowOptions& opt = shell.spec.options;
  shell.policy = std::make_shared<NavigationPolicy>(shell.spec.redirect_url, shell.spec.issuer);
  shell.bridge = std::make_unique<SchemeBridge>(shell.spec.router, shell.jar, shell.policy,
                                                shell.tasks, shell.spec.log);

  const std::string data_dir = UserDir(g_get_user_data_dir(), opt.program_name);
  const std::string cache_dir = UserDir(g_get_user_cache_dir(), opt.program_name);
  // UserDir gives each program name its own storage and cache directories; the context holds its
  // own reference to the data manager, so the local one is released at once.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The bridge is registered on the context before any view exists, so the first load of the start
  // URL can already reach it.
  shell.bridge->Register(context);
  if (opt.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(OnAutomationStarted), &shell);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // An empty bound name means no bound object: no handler, no signal and no injected script.
  if (!shell.spec.bound.name.empty()) {
    const std::string& name = shell.spec.bound.name;
    webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(),
                                                                           nullptr);
    // The handler name is the signal's detail, so only messages for this name reach
    // OnScriptMessage.
    const std::string signal = "script-message-with-reply-received::" + name;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(OnScriptMessage), &shell);
    // The binding script goes only into the top frame of pages under the app origin, at document
    // start; other pages can still post to the handler, which is why OnScriptMessage checks the
    // page itself.
    const std::string app_pages = std::string(kAppOrigin) + "/*";
    const gchar* allow[] = {app_pages.c_str(), nullptr};
    const std::string source = BindingScript(shell.spec.bound);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  shell.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "is-controlled-by-automation", opt.automation ? TRUE : FALSE, nullptr));
  // The view holds the content manager through its property, so the local reference is dropped.
  g_object_unref(content);
  // WebKit takes the colour as fractions, e.g. 12/255 ≈ 0.047 for the default blue, the same
  // colour the window's CSS background gets below.
  const GdkRGBA background{opt.background.r / 255.0, opt.background.g / 255.0,
                           opt.background.b / 255.0, opt.background.a / 255.0};
  webkit_web_view_set_background_color(shell.view, &background);

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell.window);
  gtk_window_set_title(window, opt.title.c_str());
  gtk_window_set_default_size(window, opt.width, opt.height);
  GdkGeometry hints{};
  hints.min_width = opt.min_width;
  hints.min_height = opt.min_height;
  // GDK_HINT_MIN_SIZE makes GTK read only min_width and min_height from hints; the other fields
  // stay zero.
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  SetWindowBackground(shell.window, opt.background);
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));

  // Destroying the window, by the user or through OnViewClose, quits gtk_main and lets Run go on
  // to shutdown.
  g_signal_connect(shell.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(OnDecidePolicy), &shell);
  g_signal_connect(shell.view, "close", G_CALLBACK(OnViewClose), shell.window);
  gtk_widget_show_all(shell.window);

  // The hook runs after the window is shown but before the first load; its two functions post to
  // the main loop, so they may be kept and called from other threads, and what they post runs once
  // gtk_main is going.
  if (shell.spec.on_startup) {
    const platform::Logger log = shell.spec.log;
    WindowContext ctx;
    ctx.window = window;
    ctx.view = shell.view;
    ctx.RunOnMain = [](std::function<void()> fn) { PostToMain(std::move(fn)); };
    ctx.OpenInBrowser = [log](std::string url) {
      PostToMain([log, url = std::move(url)] { OpenInBrowserNow(log, url); });
    };
    shell.spec.on_startup(ctx);
  }
  webkit_web_view_load_uri(shell.view, opt.start_url.c_str());

  gtk_main();

  // The window is gone. Stop every request and script call, and give them a bounded time to
  // end before the caller closes what they use.
  shell.tasks->CancelAll();
  WindowOutcome outcome;
  outcome.still_running = shell.tasks->Wait(opt.shutdown_wait);
  // The reference taken when the context was created is dropped last, after the loop and the wait.
  g_object_unref(context);
  return outcome;
}

}  // namespace veskar::native::desktop
