// The shell for real under the test display: a small page served under the
// production policy, driven from C++ through evaluated script; the page posts
// its findings back through a command of the test table.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app_config.h"
#include "platform/shell.h"
#include "support/test_env.h"

namespace mokuren {
namespace {

using test::base64_sha256;

// Records the requests an http address gets; none must arrive. (The web view
// may open a bare connection ahead of a navigation it then refuses, so a
// request is a connection that sends something.)
class CountingServer {
 public:
  // Binds to the loopback address with port 0, so the kernel picks a free port and getsockname
  // reads it back. The thread starts last, when the socket and port are already in place.
  CountingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // Wakes at least every 50 ms to look at stop_, so the destructor's join does not wait for
        // a connection that may never come.
        if (::poll(&p, 1, 50) <= 0) continue;
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) continue;
        char buf[200] = {};
        pollfd c{client, POLLIN, 0};
        // A connection that stays silent for 200 ms is answered and closed without being recorded.
        if (::poll(&c, 1, 200) > 0) {
          // Up to 199 bytes are kept, enough to show the request line in a failure message.
          auto n = ::read(client, buf, sizeof buf - 1);
          if (n > 0) {
            std::lock_guard<std::mutex> hold(mutex_);
            requests_.emplace_back(buf, static_cast<size_t>(n));
          }
        }
        const char reply[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::write(client, reply, sizeof reply - 1);
        ::close(client);
      }
    });
  }
  // The thread uses fd_ until it has been joined, so the socket is closed last.
  ~CountingServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // Returns a copy made under the lock, since the server thread may still be appending.
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Served as app.js, a module script, which runs after parsing but before the load event, so its
// load listener is registered in time. Sending page_loaded on every load is what lets the handler
// tell the first load from the reload.
constexpr const char* kTestScript = R"JS(
window.shellPresentAtStart = typeof window.mokurenShell === "object";
window.cspViolations = [];
document.addEventListener("securitypolicyviolation", (e) => window.cspViolations.push(e.violatedDirective));
window.addEventListener("load", () => window.mokurenShell.invoke("page_loaded", {}));
)JS";

// A 1x1 PNG, to show that data: images still load.
constexpr const char* kPixel =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Each element probes one rule of the policy: the inline script and the onerror handler must not
// run, the remote image must not be fetched, and the data: image must show. The "broken" image
// fails on purpose, so its handler would fire if the policy let it. The port makes the text differ
// between runs, hence hashes computed at run time.
std::string test_page(int port) {
  const std::string remote = "http://127.0.0.1:" + std::to_string(port);
  return "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>t</title></head><body>\n"
         "<script>window.inlineScriptRan = true;</script>\n"
         "<img id=\"handler\" src=\"data:image/png;base64,broken\" onerror=\"window.inlineHandlerRan = true\">\n"
         "<img id=\"remote\" src=\"" + remote + "/icon.png\">\n"
         "<img id=\"data\" src=\"data:image/png;base64," + kPixel + "\">\n"
         "<script type=\"module\" src=\"app.js\"></script>\n</body></html>\n";
}

// Builds the script that runs the checks in the page and sends the collected results with the
// report command. settle turns a rejected call into { ok: false, value }, so one failure becomes
// data instead of ending the script. The echo text carries quotes, U+2028 and a closing script
// tag, which would break a reply pasted unescaped into script.
std::string scenario(int port) {
  // unlistenedCalled is set to false after unlisten() and before the event is emitted, so a late
  // callback would turn it true; the extra echo gives such an event a round trip to arrive. The
  // raw string is split once, to insert the port into the link that tries to leave the page.
  return R"JS((async () => {
  const shell = window.mokurenShell;
  const settle = async (p) => { try { return { ok: true, value: await p }; } catch (e) { return { ok: false, value: e }; } };
  const r = {};
  // Answered after a stale answer for the page's previous load, which bears the same call number.
  r.afterReload = await settle(shell.invoke("release_held", {}));
  r.echo = await settle(shell.invoke("echo", { text: "こんにちは\u2028\"'</script>", n: 3 }));
  r.noArgs = await settle(shell.invoke("echo"));
  r.fail = await settle(shell.invoke("fail", {}));
  r.throws = await settle(shell.invoke("throw", {}));
  r.later = await settle(shell.invoke("answer_from_worker", {}));
  r.dropped = await settle(shell.invoke("drop", {}));
  r.unknown = await settle(shell.invoke("nope", {}));
  r.event = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve("no event"), 5000);
    shell.listen("test-event", (e) => { clearTimeout(timer); resolve(e.payload); });
    shell.invoke("emit_from_worker", {});
  });
  const unlisten = await shell.listen("other-event", () => { r.unlistenedCalled = true; });
  unlisten();
  r.unlistenedCalled = false;
  await shell.invoke("emit_other", {});
  await shell.invoke("echo", {});
  r.shellPresentAtStart = window.shellPresentAtStart;
  r.secureContext = window.isSecureContext && !!(navigator.clipboard && navigator.clipboard.writeText);
  r.inlineScriptRan = !!window.inlineScriptRan;
  r.inlineHandlerRan = !!window.inlineHandlerRan;
  r.remoteImageLoaded = document.getElementById("remote").naturalWidth > 0;
  r.dataImageLoaded = document.getElementById("data").naturalWidth > 0;
  r.cspViolations = window.cspViolations.slice();
  const head = async (path) => {
    try { const res = await fetch(path); return { status: res.status, type: res.headers.get("content-type"), csp: res.headers.get("content-security-policy") }; }
    catch (e) { return { error: String(e) }; }
  };
  r.indexHead = await head("/index.html");
  r.scriptHead = await head("/app.js");
  r.unknownHead = await head("/missing.js");
  r.windowOpened = window.open("mokuren://app/index.html") !== null;
  const link = document.createElement("a");
  link.href = "http://127.0.0.1:)JS" + std::to_string(port) + R"JS(/elsewhere";
  document.body.appendChild(link);
  link.click();
  await new Promise((resolve) => setTimeout(resolve, 300));
  r.stillHere = location.href;
  shell.invoke("report", r);
})();)JS";
}

// Control goes from page_loaded to a held call and a reload, then on the second load to the
// scenario, whose report closes the shell and lets run() return. The assertions are made after
// that, on the report.
TEST(PageBridge, PageUnderPolicyInvokesAndEvents) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs the test display (scripts/test)";
  CountingServer remote;

  const std::string page = test_page(remote.port());
  const std::string script = kTestScript;
  const std::string page_hash = base64_sha256(page), script_hash = base64_sha256(script);
  const EmbeddedFile files[] = {{"/index.html", page, page_hash}, {"/app.js", script, script_hash}};
  AppContext context = build_app_context(files);

  const auto main_thread = std::this_thread::get_id();
  // Atomic because the case it is meant to catch is a handler call on another thread.
  std::atomic<bool> off_main_thread{false};
  std::optional<nlohmann::json> report;
  // The handler must exist before the shell can be built, so it captures this pointer, which is
  // filled in between build and run.
  Shell* shell_ptr = nullptr;
  int loads = 0;
  std::optional<PageReply> held;

  InvokeHandler handler = [&](const std::string& command, const nlohmann::json& args, PageReply reply,
                              AppHandle app) -> bool {
    if (std::this_thread::get_id() != main_thread) off_main_thread = true;
    if (command == "page_loaded") {
      // The first load leaves a call unanswered and reloads; the second runs the scenario.
      if (++loads == 1)
        shell_ptr->evaluate_script(
            "window.mokurenShell.invoke('hold', {}); setTimeout(() => location.reload(), 50);");
      else
        shell_ptr->evaluate_script(scenario(remote.port()));
      reply.resolve(nullptr);
    } else if (command == "hold") {
      // The copy keeps the first load's call open across the reload; letting it go would end the
      // call as "drop" does.
      held = reply;
    } else if (command == "release_held") {
      // The stale answer is sent first and the fresh one 20 ms later. If replies were matched by
      // call number alone, the new page would receive "stale" for release_held.
      if (held) held->resolve("stale");
      // The thread outlives this handler call, so it holds its own copy of reply.
      std::thread([reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply.resolve("fresh");
      }).detach();
    } else if (command == "echo") {
      reply.resolve(args);
    } else if (command == "fail") {
      reply.reject("送信失敗: 503 Service Unavailable");
    } else if (command == "throw") {
      // Must reach the page as a rejection carrying the exception's text, not end the loop.
      throw std::runtime_error("boom");
    } else if (command == "answer_from_worker") {
      std::thread([reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply.resolve(nlohmann::json{{"from", "worker"}});
        // The first answer wins, so the page still sees the resolved value.
        reply.reject("second answer is ignored");
      }).detach();
    } else if (command == "drop") {
      // Known, but the reply is dropped without an answer.
    } else if (command == "emit_from_worker") {
      // The event goes out from a worker thread too, before the call is answered.
      std::thread([app, reply] {
        app.emit("test-event", nlohmann::json{{"n", 7}});
        reply.resolve(nullptr);
      }).detach();
    } else if (command == "emit_other") {
      app.emit("other-event", nullptr);
      reply.resolve(nullptr);
    } else if (command == "report") {
      // The report is copied before close(), since args belongs to the call and is read after the
      // loop has ended.
      report = args;
      reply.resolve(nullptr);
      shell_ptr->close();
    } else {
      // Tells the shell the command is unknown, and the page then gets the not-found text.
      return false;
    }
    return true;
  };

  bool hook_called = false;
  auto built = Shell::build(std::move(context), handler, [&](AppHandle) { hook_called = true; });
  ASSERT_TRUE(built.ok()) << built.error();
  shell_ptr = built->get();
  // Ends the loop if the page never reports.
  g_timeout_add_seconds(
      40, [](gpointer data) -> gboolean {
        static_cast<Shell*>(data)->close();
        return G_SOURCE_REMOVE;
      },
      shell_ptr);
  Status ran = (*built)->run();
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_TRUE(hook_called);
  // The 40 second timeout also ends the loop through close(), so a missing report is what tells
  // that case from a finished scenario.
  ASSERT_TRUE(report.has_value()) << "the page never reported";
  const nlohmann::json& r = *report;
  // Prints the whole report with a failed check, including the policy violations the page noted.
  SCOPED_TRACE(r.dump(2));

  EXPECT_FALSE(off_main_thread.load()) << "commands must be called on the GTK main thread";
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(r["afterReload"], (nlohmann::json{{"ok", true}, {"value", "fresh"}}));
  EXPECT_EQ(r["echo"], (nlohmann::json{{"ok", true}, {"value", {{"text", "こんにちは\u2028\"'</script>"}, {"n", 3}}}}));
  // A call without arguments reaches the handler as an empty object, not as null.
  EXPECT_EQ(r["noArgs"], (nlohmann::json{{"ok", true}, {"value", nlohmann::json::object()}}));
  EXPECT_EQ(r["fail"], (nlohmann::json{{"ok", false}, {"value", "送信失敗: 503 Service Unavailable"}}));
  EXPECT_EQ(r["throws"], (nlohmann::json{{"ok", false}, {"value", "boom"}}));
  EXPECT_EQ(r["later"], (nlohmann::json{{"ok", true}, {"value", {{"from", "worker"}}}}));
  EXPECT_EQ(r["dropped"], (nlohmann::json{{"ok", false}, {"value", "command drop ended without an answer"}}));
  EXPECT_EQ(r["unknown"], (nlohmann::json{{"ok", false}, {"value", shell_not_found_text("nope")}}));
  EXPECT_EQ(r["event"], (nlohmann::json{{"n", 7}}));
  EXPECT_EQ(r["unlistenedCalled"], false);

  EXPECT_EQ(r["shellPresentAtStart"], true);
  EXPECT_EQ(r["secureContext"], true) << "the page's clipboard use needs a secure context";
  EXPECT_EQ(r["inlineScriptRan"], false);
  EXPECT_EQ(r["inlineHandlerRan"], false);
  EXPECT_EQ(r["remoteImageLoaded"], false);
  EXPECT_EQ(r["dataImageLoaded"], true);
  // Comparing with an empty list, rather than testing its size, prints the requests that did
  // arrive.
  EXPECT_EQ(remote.requests(), std::vector<std::string>{}) << "an http image or a navigation reached the network";

  // The first context was moved into the shell, so the expected policy is worked out from a second
  // one built from the same files.
  const std::string policy = page_policy_for(build_app_context(files), "/index.html");
  EXPECT_EQ(r["indexHead"], (nlohmann::json{{"status", 200}, {"type", "text/html"}, {"csp", policy}}));
  // headers.get gives null for an absent header: the policy goes with the page and not with the
  // script.
  EXPECT_EQ(r["scriptHead"], (nlohmann::json{{"status", 200}, {"type", "text/javascript"}, {"csp", nullptr}}));
  EXPECT_EQ(r["unknownHead"]["status"], 404);

  EXPECT_EQ(r["windowOpened"], false);
  EXPECT_EQ(r["stillHere"], "mokuren://app/index.html");
}

}  // namespace
}  // namespace mokuren
