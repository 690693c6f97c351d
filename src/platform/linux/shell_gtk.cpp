// The application shell on GTK 3 + WebKitGTK 4.1: the one window, the
// mokuren://app/ scheme serving the embedded page, and the page bridge
// (window.mokurenShell: invoke and listen) over a script message handler.
//
// Everything that touches GTK or the web view runs on the GTK main thread;
// replies and events from other threads are queued onto it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/shell.h"

namespace mokuren {
namespace {

// The same name appears in the bridge script as messageHandlers.mokurenIpc; the two must change
// together.
constexpr const char* kMessageHandlerName = "mokurenIpc";

// The closing slash ends the host part. Without it, an address whose host merely begins with the
// same letters would pass is_page_address.
std::string page_prefix() { return std::string(kShellPageOrigin) + "/"; }

bool is_page_address(const char* uri) {
  if (!uri) return false;
  const std::string prefix = page_prefix();
  return std::string_view(uri).substr(0, prefix.size()) == prefix;
}

// The bridge injected before the page's own script. Replies and events come in
// through the non-enumerable __mokurenShellIpc object, which the native side
// calls by evaluating script.
constexpr const char* kBridgeScript = R"JS((function () {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mokurenIpc;
  if (!channel || window.mokurenShell) return;
  const post = channel.postMessage.bind(channel);
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let nextListener = 1;
  const ipc = {
    reply(id, ok, text) {
      const entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      if (!ok) { entry.reject(text); return; }
      let value;
      try { value = JSON.parse(text); } catch (e) { entry.reject("invalid result: " + String(e)); return; }
      entry.resolve(value);
    },
    emit(event, payloadText) {
      const subscribers = listeners.get(event);
      if (!subscribers) return;
      let payload = null;
      try { payload = JSON.parse(payloadText); } catch (e) { payload = null; }
      for (const cb of Array.from(subscribers.values())) {
        try { cb({ event, payload }); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, "__mokurenShellIpc", { value: Object.freeze(ipc) });
  const shell = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        let message;
        try {
          message = JSON.stringify({ id, cmd: String(command), args: args === undefined ? {} : args });
        } catch (e) { reject(String(e)); return; }
        pending.set(id, { resolve, reject });
        post(message);
      });
    },
    listen(event, callback) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Map());
      const key = nextListener++;
      listeners.get(name).set(key, callback);
      return Promise.resolve(() => { const m = listeners.get(name); if (m) m.delete(key); });
    },
  };
  Object.defineProperty(window, "mokurenShell", { value: Object.freeze(shell), enumerable: true });
})();)JS";

// JSON string literal (also a valid JavaScript string literal).
std::string js_string(const std::string& text) {
  // Invalid UTF-8 is replaced by U+FFFD; the default handler would throw, and the reply or event
  // would be lost.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Runs fn on the GTK main thread later, whatever thread calls this.
void post_to_main(std::function<void()> fn) {
  // The function moves to the heap because it outlives this call. The destroy callback frees it,
  // whether the source ran or was removed before it could.
  auto* heap = new std::function<void()>(std::move(fn));
  // Default priority puts this ahead of GTK's redraws, so a busy window does not hold back
  // replies.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

// The state behind a Shell, which owns it through a unique_ptr. GTK and WebKit callbacks get a raw
// pointer to it, while work queued from other threads goes through later and a weak pointer.
struct Shell::Impl {
  AppContext context;
  InvokeHandler handler;
  SetupHook setup_hook;
  // Main-thread only. view is null before the window exists and after it closed.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // When set, the end of a page load prints a time stamp to stderr.
  bool report_load = false;
  // Counts the page's loads: a reply meant for an earlier load of the page is
  // dropped, since the reloaded page numbers its calls afresh.
  std::uint64_t page_generation = 0;
  // Holds a pointer to the Impl, not the Impl itself, so it does not extend its life. Resetting it
  // makes the weak copies held by queued work expire.
  std::shared_ptr<Impl*> self;  // lets queued work find a live Impl (main thread only)

  // Script is dropped silently while there is no view. No callback is passed, so its result and
  // errors go unseen.
  void run_script(const std::string& script) {
    if (view) webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // Example: call 1 arrives during load 1 and the page reloads before the answer. The answer
  // carries generation 1, the counter says 2, and the new page's own call 1 is left alone.
  void deliver_reply(std::uint64_t generation, std::uint64_t id, bool ok, const std::string& text) {
    if (generation != page_generation) return;
    run_script("window.__mokurenShellIpc&&window.__mokurenShellIpc.reply(" + std::to_string(id) + "," +
               (ok ? "true" : "false") + "," + js_string(text) + ")");
  }
  // The payload travels as a string holding JSON, which the page parses: {"a":1} is sent as
  // "{\"a\":1}". Events carry no generation and reach whichever page is loaded by then.
  void deliver_event(const std::string& event, const std::string& payload_json) {
    run_script("window.__mokurenShellIpc&&window.__mokurenShellIpc.emit(" + js_string(event) + "," +
               js_string(payload_json) + ")");
  }

  // Queues work that needs this Impl onto the main thread; dropped once the shell is gone.
  static void later(std::weak_ptr<Impl*> weak, std::function<void(Impl&)> fn) {
    post_to_main([weak = std::move(weak), fn = std::move(fn)] {
      // The lock is tried when the work runs, not when it is queued, because the shell may go away
      // in between.
      if (auto alive = weak.lock()) fn(**alive);
    });
  }

  // The handle holds only a weak pointer, so copies of it may outlive the shell; emit then does
  // nothing.
  AppHandle app_handle() {
    std::weak_ptr<Impl*> weak = self;
    AppHandle handle;
    handle.emit = [weak](const std::string& event, const nlohmann::json& payload) {
      // Serialized on the calling thread, so the payload need not live on after emit returns.
      std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      later(weak, [event, text](Impl& impl) { impl.deliver_event(event, text); });
    };
    return handle;
  }

  void on_page_message(const std::string& text);
  void serve(WebKitURISchemeRequest* request);
  Status create_window();
};

namespace {

// Notices when the last copy of a page call's reply is dropped unanswered, so
// the page never waits for an answer that cannot come.
struct ReplyWatch {
  std::function<void(bool, const std::string&)> deliver;
  std::string command;
  // Atomic because copies of the reply may be used or dropped on other threads.
  std::atomic<bool> answered{false};
  ~ReplyWatch() {
    if (!answered.exchange(true)) deliver(false, "command " + command + " ended without an answer");
  }
};

}  // namespace

// Handles one call from the page: reads the id, ties a reply to it, runs the handler and answers
// through later. The handler may keep a copy of the reply and answer after this function has
// returned.
void Shell::Impl::on_page_message(const std::string& text) {
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return;
  auto id_it = message.find("id");
  // Without a usable id there is no promise to settle, so the message is dropped. Ids such as -1,
  // 1.5 or "1" fail this test.
  if (id_it == message.end() || !id_it->is_number_unsigned()) return;
  const std::uint64_t id = id_it->get<std::uint64_t>();

  std::weak_ptr<Impl*> weak = self;
  auto watch = std::make_shared<ReplyWatch>();
  // The generation is captured now, on arrival, so the answer stays bound to the page load that
  // asked.
  watch->deliver = [weak, generation = page_generation, id](bool ok, const std::string& answer) {
    later(weak, [generation, id, ok, answer](Impl& impl) { impl.deliver_reply(generation, id, ok, answer); });
  };
  auto cmd_it = message.find("cmd");
  if (cmd_it == message.end() || !cmd_it->is_string()) {
    // Marked before the return, or the watch's destructor would send a second rejection.
    watch->answered = true;
    watch->deliver(false, "invalid command name");
    return;
  }
  watch->command = cmd_it->get<std::string>();
  // Missing and null arguments both reach the handler as an empty object; other values pass
  // unchanged, even if they are not objects.
  nlohmann::json args = nlohmann::json::object();
  if (auto a = message.find("args"); a != message.end() && !a->is_null()) args = *a;

  PageReply reply([watch](bool ok, const std::string& answer) {
    watch->answered = true;
    watch->deliver(ok, answer);
  });
  // Copied because the watch is released on the next line, while the name is still needed for the
  // call and the error texts.
  const std::string command = watch->command;
  watch.reset();  // from here the reply's copies own the watch
  bool known = false;
  try {
    // False means the command is unknown, and an empty handler counts the same. A handler that
    // takes the command returns true, even if it answers later.
    known = handler && handler(command, args, reply, app_handle());
  } catch (const std::exception& e) {
    // A handler may have answered before it threw. The page ignores a second answer, since the id
    // has already left its pending map.
    reply.reject(e.what());
    return;
  } catch (...) {
    reply.reject("command " + command + " failed");
    return;
  }
  if (!known) reply.reject(shell_not_found_text(command));
}

// Answers one request for the custom scheme, from serve_page_file or with an empty 404, so the
// request is finished on both paths.
void Shell::Impl::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<PageResponse> page;
  // The scheme handler is also called for other hosts under the scheme; the address test turns
  // those into a 404.
  if (is_page_address(uri) && path) page = serve_page_file(context, path);

  // g_bytes_new copies the body, so the stream can still be read after page is gone.
  auto* body = page ? g_bytes_new(page->body.data(), page->body.size()) : g_bytes_new(nullptr, 0);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (page) {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, page->mime_type.c_str());
    soup_message_headers_append(headers, "Content-Type", page->mime_type.c_str());
    if (page->content_security_policy)
      soup_message_headers_append(headers, "Content-Security-Policy", page->content_security_policy->c_str());
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  // The request takes its own reference to the response, so the local references are dropped
  // below.
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

namespace {

// Returns a reference the caller must release, or null when the data cannot be decoded.
GdkPixbuf* pixbuf_from_png(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The pixbuf belongs to the loader and would go with it, so a reference is taken first.
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// A broken icon leaves the window without one; start-up goes on.
void set_window_icons(GtkWindow* window, const std::vector<std::string_view>& pngs) {
  GList* list = nullptr;
  for (auto png : pngs)
    if (GdkPixbuf* pixbuf = pixbuf_from_png(png)) list = g_list_append(list, pixbuf);
  // The window takes its own references to the icons, so the list and ours are freed right after.
  if (list) gtk_window_set_icon_list(window, list);
  g_list_free_full(list, g_object_unref);
}

// Keeps the view on the application's own page: navigation to another address is ignored, and so
// are requests for a new window. TRUE tells WebKit that the decision has been made here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      if (is_page_address(webkit_uri_request_get_uri(request)))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // Other decisions, such as those about responses, are left to WebKit's default.
    default:
      return FALSE;
  }
}

// Returning null means no view is created, so a script's window.open gets no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Refuses requests such as camera, microphone or location; TRUE keeps the default handler from
// running.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Wall-clock time, which another process can compare with its own. The seconds are widened before
// multiplying: 2 s and 5 ns give 2000000005.
long long realtime_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

// Builds the message channel, then the view, then the window, and starts loading last, so that the
// handlers and the bridge are in place before the page's first script runs.
Status Shell::Impl::create_window() {
  const WindowConfig& config = context.window;
  WebKitWebContext* web_context = webkit_web_context_get_default();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive without a receiver. The
  // part after "::" limits the signal to this handler's name.
  g_signal_connect(content, (std::string("script-message-received::") + kMessageHandlerName).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     // Only the page of our own origin may call commands.
                     if (!impl->view || !is_page_address(webkit_web_view_get_uri(impl->view))) return;
                     JSCValue* value = webkit_javascript_result_get_js_value(result);
                     // The bridge posts the text made by JSON.stringify; other value types are
                     // ignored.
                     if (!jsc_value_is_string(value)) return;
                     gchar* text = jsc_value_to_string(value);
                     std::string message = text ? text : "";
                     g_free(text);
                     impl->on_page_message(message);
                   }),
                   this);
  if (!webkit_user_content_manager_register_script_message_handler(content, kMessageHandlerName)) {
    g_object_unref(content);
    return fail("ページとの連絡路を登録できません");
  }
  // Without this option the page gets no window.mokurenShell, although the message handler is
  // still registered. The script goes into the top frame only, so embedded frames do not get the
  // object.
  if (context.with_global_object) {
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  // The view must use the context on which build registered the page scheme, or the page address
  // would not resolve.
  auto* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it
  if (!view_widget) return fail("ウェブビューを作成できません");
  view = WEBKIT_WEB_VIEW(view_widget);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  const char* devtools = std::getenv("MOKUREN_DEVTOOLS");
  // The web inspector is enabled only when the variable is exactly "1".
  webkit_settings_set_enable_developer_extras(settings, devtools && std::string_view(devtools) == "1");
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     // Commit is the point where the new document replaces the old. The first load
                     // makes this 1 and a reload makes it 2, so answers to calls from the first
                     // page no longer match.
                     if (event == WEBKIT_LOAD_COMMITTED) ++impl->page_generation;
                     // The start-up benchmark's mark (bench/startup).
                     if (event == WEBKIT_LOAD_FINISHED && impl->report_load)
                       std::fprintf(stderr, "mokuren-load-finished %lld\n", realtime_ns());
                   }),
                   this);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return fail("ウィンドウを作成できません");
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_role(win, config.label.c_str());
  gtk_window_set_default_size(win, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(win, config.resizable);
  set_window_icons(win, context.window_icons);
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  // Runs for the user's close button and for Shell::close alike. The pointers are cleared before
  // the loop is told to quit, so work still queued finds no view and does nothing.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     impl->view = nullptr;
                     impl->window = nullptr;
                     gtk_main_quit();
                   }),
                   this);

  webkit_web_view_load_uri(view, (page_prefix() + config.page).c_str());
  // A window configured as invisible still loads its page; it is simply not shown or focused.
  if (config.visible) {
    gtk_widget_show_all(window);
    if (config.focused) gtk_window_present(win);
  }
  return success();
}

// Prepares GTK, the shell's state and the page scheme, but opens no window; that waits for run.
// The scheme has to be registered before a view loads the page.
Result<std::unique_ptr<Shell>> Shell::build(AppContext context, InvokeHandler handler, SetupHook setup_hook) {
  GError* error = nullptr;
  // gtk_init would end the process when no display can be opened; this variant returns the error
  // instead.
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::string message = error ? error->message : "cannot open display";
    if (error) g_error_free(error);
    return fail(message);
  }
  auto impl = std::make_unique<Impl>();
  impl->context = std::move(context);
  impl->handler = std::move(handler);
  impl->setup_hook = std::move(setup_hook);
  const char* report = std::getenv("MOKUREN_REPORT_LOAD");
  impl->report_load = report && std::string_view(report) == "1";
  // The raw pointer stays valid when impl moves into the Shell, because only the unique_ptr moves
  // and not the object.
  impl->self = std::make_shared<Impl*>(impl.get());

  WebKitWebContext* web_context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      web_context, kShellPageScheme,
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->serve(request); }, impl.get(),
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Secure, so the page counts as a secure context (clipboard); CORS-enabled, so
  // its module script loads from the same custom origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, kShellPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kShellPageScheme);
  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Shell::~Shell() {
  if (impl_) impl_->self.reset();  // queued work for this shell is dropped from now on
}

// Blocks until the window is closed and returns the status of creating it.
Status Shell::run() {
  // The window is made once the loop runs; the setup hook follows it.
  Status created = success();
  // Lives in this stack frame, which stays in place while gtk_main runs the callback that uses it.
  struct Start {
    Impl* impl;
    Status* created;
  } start{impl_.get(), &created};
  // High priority puts this ahead of work from post_to_main, so scripts and events queued before
  // run find a view to go to.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Start*>(data);
        *s->created = s->impl->create_window();
        // On failure the loop ends at once, the setup hook is skipped, and run returns the error.
        if (!s->created->ok()) {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        }
        if (s->impl->setup_hook) s->impl->setup_hook(s->impl->app_handle());
        return G_SOURCE_REMOVE;
      },
      &start, nullptr);
  gtk_main();
  if (impl_->window) {
    gtk_widget_destroy(impl_->window);
    impl_->window = nullptr;
    impl_->view = nullptr;
  }
  return created;
}

AppHandle Shell::handle() const { return impl_->app_handle(); }

// Queued, not run at once: the script executes on the main thread after this returns, and is
// dropped if the window has closed by then.
void Shell::evaluate_script(std::string script) const {
  Impl::later(impl_->self, [script = std::move(script)](Impl& impl) { impl.run_script(script); });
}

// Destroying the window fires its destroy handler, which ends the loop and lets run return. A
// second close finds window null and does nothing.
void Shell::close() const {
  Impl::later(impl_->self, [](Impl& impl) {
    if (impl.window) gtk_widget_destroy(impl.window);
  });
}

}  // namespace mokuren
