#pragma once
// The application shell: one window hosting the embedded page, named commands
// invoked from the page, and events sent to it. One backend per OS
// (linux/shell_gtk.cpp: GTK 3 + WebKitGTK 4.1).
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/embedded.h"
#include "core/result.h"

namespace mokuren {

// The handle through which events reach the page. Copies are cheap; it may be
// used from any thread (the backend hops to the UI thread).
struct AppHandle {
  std::function<void(const std::string& event, const nlohmann::json& payload)> emit;
};
using OptionalAppHandle = std::optional<AppHandle>;

// The answer channel of one page call. Copies share one "answered" flag: the
// first resolve/reject wins, later ones are ignored.
class PageReply {
 public:
  // ok: the text is the result as JSON; otherwise it is the error text.
  using Sink = std::function<void(bool ok, const std::string& text)>;
  PageReply() = default;
  explicit PageReply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(const nlohmann::json& value) const {
    finish(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  void resolve_raw(std::string json_text) const { finish(true, json_text); }
  void reject(const std::string& message) const { finish(false, message); }
  bool answered() const { return !state_ || state_->done.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> done{false};
  };
  void finish(bool ok, const std::string& text) const {
    if (!state_ || state_->done.exchange(true)) return;
    state_->sink(ok, text);
  }
  std::shared_ptr<State> state_;
};

// Called for every page call: returns false when the command name is unknown
// (the shell then answers its not-found text). For a known name it takes
// charge of `reply` and answers it exactly once, now or later.
using InvokeHandler =
    std::function<bool(const std::string& command, const nlohmann::json& args, PageReply reply, AppHandle app)>;

// The shell's own error texts.
std::string shell_not_found_text(const std::string& command);
std::string shell_argument_error_text(const std::string& command, const std::string& argument);


// ---- What the shell is built from -------------------------------------------

// The origin the page is served from, and the channel between page and native
// side that this backend adds to the page's connect-src (the page's calls travel
// through a script message handler named after it).
// The shell's name as the start-up log entry gives it.
inline constexpr const char* kShellName = "WebKitGTK";
inline constexpr const char* kShellPageOrigin = "mokuren://app";
inline constexpr const char* kShellPageScheme = "mokuren";
inline constexpr const char* kShellIpcSources = "mokuren-ipc:";

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";  // served from the embedded files
  std::string title;
  int width = 0, height = 0;          // inner size, logical pixels
  int min_width = 0, min_height = 0;  // no maximum
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  bool zoom_hotkeys = false;
  bool browser_accelerator_keys = true;
  bool incognito = false;
  bool drag_drop = true;
};

// The embedded page files as the shell serves them: lookup by exact key, every
// key, and the script hashes the policy of an HTML key allows.
struct PageFiles {
  std::span<const EmbeddedFile> files;
  // Per HTML key, the keys of the scripts it loads (their hashes go into script-src).
  std::vector<std::pair<std::string, std::vector<std::string>>> html_scripts;

  const EmbeddedFile* get(std::string_view key) const { return find_embedded(files, key); }
  std::vector<std::string> keys() const;
  // 'sha256-<base64>' source expressions; empty for keys that are not HTML.
  std::vector<std::string> csp_hashes(std::string_view key) const;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string package_authors;
  std::string package_description;
  WindowConfig window;
  std::string content_security_policy;  // without the script-src added at serving time
  PageFiles page_files;
  bool with_global_object = true;  // window.mokurenShell
  // PNG images for the window icon, small to large; may be empty.
  std::vector<std::string_view> window_icons;
};

// One page file as the custom scheme answers it.
struct PageResponse {
  std::string mime_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // HTML only
};
// The answer for a request path of the page's origin (e.g. "/index.html");
// none for a key that is not in the table.
std::optional<PageResponse> serve_page_file(const AppContext& context, std::string_view path);
// The policy an HTML file is served with: the context's policy plus script-src.
std::string page_policy_for(const AppContext& context, std::string_view key);

// ---- The running shell ------------------------------------------------------

using SetupHook = std::function<void(AppHandle app)>;

class Shell {
 public:
  struct Impl;
  // Initialises the toolkit and the page bridge; fails with the toolkit's error.
  static Result<std::unique_ptr<Shell>> build(AppContext context, InvokeHandler handler, SetupHook setup_hook);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the event loop: creates the main window, calls the setup hook, and
  // returns when the window has been closed. Fails when the window cannot be made.
  Status run();

  // Usable from any thread once run() has started.
  AppHandle handle() const;
  // Runs script in the page (main world); used by tests and tools.
  void evaluate_script(std::string script) const;
  // Closes the main window, which ends run().
  void close() const;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mokuren
