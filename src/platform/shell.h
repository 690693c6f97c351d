#pragma once
// The application shell: one window hosting the embedded page, named commands
// invoked from the page, and events sent to it. One backend per OS
// (linux/shell_gtk.cpp: GTK 3 + WebKitGTK 4.1).
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

}  // namespace mokuren
