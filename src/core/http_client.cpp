/*
 * Runs HTTP requests through libcurl on one worker thread per client and hands the outcome back to
 * the coroutine that awaits it. send() checks the headers, prepares a Transfer on the calling
 * thread and suspends, while submit() queues it under the engine's mutex and wakes the worker. The
 * worker keeps running transfers in a map of its own and ends them through their complete
 * function, with a response or an error. That function goes through a Waiter, which posts to the
 * coroutine's executor unless the io_context has shut down first and emptied it.
 */
#include "core/http_client.h"

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>

#include "core/embedded.h"

namespace mokuren {

// Generated at build time from the trusted root certificates (cmake/embedded_files.cmake).
std::span<const EmbeddedFile> root_certificates();

namespace {

// Clients may be built on several threads; call_once makes the later ones wait until libcurl's
// global setup has finished.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Folds ASCII letters only, whatever the locale, which is enough for header names and URL schemes;
// bytes above 0x7F must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool starts_with_https(std::string_view url) {
  return url.size() >= 8 && iequals(url.substr(0, 8), "https://");
}

// The result is a view into the argument, so it lives no longer than that text. CR and LF are
// dropped only at the end: " text/html \r" becomes "text/html".
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return true;
  return false;
}

// One request in flight: owns the easy handle and everything libcurl points at.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  // libcurl reads the body from this string without copying it and is also given the address of
  // the Transfer itself, so after prepare() the object must stay where it is. Passing it on by
  // unique_ptr moves only the pointer.
  HttpRequest request;
  HttpResponse response;
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool follow_redirects = false;
  long block_status = 0;          // status line of the header block being read
  bool block_has_location = false;
  bool headers_complete = false;  // the final answer's headers have all arrived
  bool redirect_pending = false;  // the last complete block was a redirect being followed
  // Runs on the engine's thread, or on the submitting thread when the engine is already stopping.
  std::function<void(HttpOutcome)> complete;

  // The easy handle goes first because it still refers to the header list.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }
};

// libcurl calls this once per header line, with no terminating zero. The line kinds are a status
// line, the blank line that ends a block, and a field.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after a redirect or an interim 1xx): forget the previous one.
    t->response.headers.clear();
    t->block_has_location = false;
    t->headers_complete = false;
    t->redirect_pending = false;
    t->block_status = 0;
    auto space = line.find(' ');
    // For "HTTP/1.1 404 Not Found" the digits after the first space build 4, 40, 404. Without a
    // space the status stays 0, and the blank line then marks nothing as complete.
    if (space != std::string_view::npos) {
      long code = 0;
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        code = code * 10 + (line[i] - '0');
      t->block_status = code;
    }
  } else if (line.empty()) {
    // An interim block such as 103 ends with a blank line too but is not the answer. While
    // following redirects, a 302 with Location sets redirect_pending, whereas a 304 without one
    // counts as the final answer.
    if (t->block_status >= 200) {
      const bool followed = t->follow_redirects && t->block_status >= 300 && t->block_status < 400 &&
                            t->block_has_location;
      t->redirect_pending = followed;
      t->headers_complete = !followed;
    }
  } else {
    // A line without a colon is ignored. Repeated names are all kept, in order of arrival.
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(trim_ows(line.substr(0, colon)));
      std::string value(trim_ows(line.substr(colon + 1)));
      if (iequals(name, "location")) t->block_has_location = true;
      t->response.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  // Any other count would make libcurl abort the transfer.
  return n;
}

// Called as often as data arrives, so the pieces are appended. The length is explicit, so zero
// bytes in the body survive.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->response.body.append(data, size * count);
  return size * count;
}

// The awaiting coroutine of one request. Delivered once by the engine, or
// abandoned when its io_context goes away first (see PendingHttpCalls).
struct Waiter {
  std::mutex m;
  std::function<void(HttpOutcome)> deliver;

  // The slot is emptied before the call, so a second resume(), or one after abandon(), does
  // nothing.
  void resume(HttpOutcome outcome) {
    std::lock_guard g(m);  // held while posting, so shutdown cannot run in between
    if (deliver) std::exchange(deliver, nullptr)(std::move(outcome));
  }
  // Hands the function to the caller instead of destroying it here: it may hold the last reference
  // to the coroutine, whose destructors should not run while m is locked.
  std::function<void(HttpOutcome)> abandon() {
    std::lock_guard g(m);
    return std::exchange(deliver, nullptr);
  }
};

// Registered on each io_context that awaits requests: when that context shuts
// down before a request ends (a program closing during a call), its waiting
// coroutines are released with it, and the engine later finds nothing to post to.
class PendingHttpCalls : public asio::execution_context::service {
 public:
  // Asio finds a service by the address of this object, so there must be exactly one, defined
  // outside the class below.
  static asio::execution_context::id id;
  explicit PendingHttpCalls(asio::execution_context& context) : asio::execution_context::service(context) {}

  // The list holds weak pointers so that it never keeps a finished request alive. Expired entries
  // are swept on each add, which stops the list growing over the life of the context.
  void add(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard g(m_);
    std::erase_if(waiters_, [](const std::weak_ptr<Waiter>& w) { return w.expired(); });
    waiters_.push_back(waiter);
  }

 private:
  // Asio calls this while the context is being torn down. The list is swapped out first so that m_
  // is free again before any coroutine is destroyed.
  void shutdown() override {
    std::vector<std::weak_ptr<Waiter>> waiters;
    {
      std::lock_guard g(m_);
      waiters.swap(waiters_);
    }
    for (auto& weak : waiters) {
      if (auto waiter = weak.lock()) {
        auto released = waiter->abandon();  // destroyed here, outside every lock
      }
    }
  }

  std::mutex m_;
  std::vector<std::weak_ptr<Waiter>> waiters_;
};

asio::execution_context::id PendingHttpCalls::id;

}  // namespace

std::string invalid_header_reason(const std::string& name, const std::string& value) {
  if (name.empty()) return "ヘッダー名が空です";
  // The bytes are taken as unsigned; as signed char, the bytes of UTF-8 text would be negative and
  // fail the "below 0x20" tests. In a value a tab passes, but "a\nb" is refused, since a line
  // break would start a new header line.
  for (unsigned char c : name)
    if (c <= 0x20 || c == 0x7F || c == ':') return "ヘッダー名に使えない文字が含まれています";
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return "ヘッダー「" + name + "」の値に制御文字が含まれています";
  return {};
}

// Drives every transfer of one client from a thread of its own through libcurl's
// multi interface, so no runtime thread ever waits on the network.
struct HttpClient::Engine {
  // The thread starts last because run() uses multi_ at once. A failure before that throws, and no
  // worker exists yet.
  explicit Engine(const HttpClientOptions& options) : options_(options) {
    init_curl_once();
    if (options_.test_ca_pem.empty()) {
      const EmbeddedFile* bundle = find_embedded(root_certificates(), "ca-bundle.pem");
      if (!bundle || bundle->data.empty()) throw std::runtime_error("built-in root certificates are missing");
      ca_pem_ = std::string(bundle->data);
    } else {
      ca_pem_ = options_.test_ca_pem;
    }
    multi_ = curl_multi_init();
    if (!multi_) throw std::runtime_error("curl_multi_init failed");
    thread_ = std::thread([this] { run(); });
  }

  // The order matters: the flag is set under the lock, the wakeup ends a poll in progress, and
  // multi_ is freed only after join(), when the worker no longer uses it. By then the worker has
  // completed each transfer it still held with an error.
  ~Engine() {
    {
      std::lock_guard g(m_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
  }

  // Builds the easy handle; an error text when libcurl refuses an option.
  std::string prepare(Transfer& t) {
    // Runs on the thread that called send(), before the worker knows the transfer; it only reads
    // options_ and ca_pem_, which stay unchanged after construction.
    t.easy = curl_easy_init();
    if (!t.easy) return "curl_easy_init failed";
    const HttpRequest& r = t.request;
    t.follow_redirects = options_.follow_redirects;
    CURL* e = t.easy;
    CURLcode rc = CURLE_OK;
    // Once an option fails, the later ones are skipped, so rc keeps the first error for the text
    // returned at the end.
    auto set = [&](CURLoption opt, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(e, opt, value);
    };
    set(CURLOPT_URL, r.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // Never step down from https to plain http on a redirect.
    set(CURLOPT_REDIR_PROTOCOLS_STR, starts_with_https(r.url) ? "https" : "http,https");
    set(CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, options_.max_redirects);
    set(CURLOPT_UNRESTRICTED_AUTH, 0L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // A proxy's CONNECT answer is not the service's: keep it out of the header
    // callback so it never counts as the answer's headers.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!options_.user_agent.empty()) set(CURLOPT_USERAGENT, options_.user_agent.c_str());
    // Only the built-in roots (or the test's) are trusted, never the system store.
    curl_blob blob{const_cast<char*>(ca_pem_.data()), ca_pem_.size(), CURL_BLOB_NOCOPY};
    set(CURLOPT_CAINFO_BLOB, &blob);
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_ERRORBUFFER, t.error_buffer);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));

    // GET and HEAD have options of their own, and a body given with them is not sent.
    if (r.method == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else {
      // A PUT with a body uses libcurl's POST path under another method name; a DELETE without one
      // sends just the name. POST takes the branch below even when empty, so that it goes out with
      // length 0.
      if (r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
      if (r.method == "POST" || !r.body.empty()) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        set(CURLOPT_POSTFIELDS, r.body.data());
      }
    }

    for (const auto& [name, value] : r.headers) {
      std::string line = name + ": " + value;
      // With a colon and nothing after it, libcurl would drop the header instead, which the Expect
      // and Content-Type lines below use on purpose.
      if (value.empty()) line = name + ";";  // libcurl's form for a header with an empty value
      t.header_list = curl_slist_append(t.header_list, line.c_str());
    }
    // No "Expect: 100-continue" round trip, and no invented content type.
    t.header_list = curl_slist_append(t.header_list, "Expect:");
    if (!has_header(r.headers, "Content-Type"))
      t.header_list = curl_slist_append(t.header_list, "Content-Type:");
    set(CURLOPT_HTTPHEADER, t.header_list);
    if (rc != CURLE_OK) return curl_easy_strerror(rc);
    return {};
  }

  // t is nulled only when the queue has taken it. Otherwise the transfer is completed here, after
  // the lock is released, so the waiting coroutine still gets an answer.
  void submit(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard g(m_);
      if (!stopping_) {
        incoming_.push_back(std::move(t));
        t = nullptr;
      }
    }
    if (t) {
      t->complete(HttpError{HttpError::Kind::Send, "HTTPクライアントは終了しています"});
      return;
    }
    // Ends the worker's current poll, or the next one if it is busy, so a new request need not
    // wait for the poll to time out.
    curl_multi_wakeup(multi_);
  }

 private:
  void run() {
    // Only this thread touches the map, so it needs no lock. The key is the easy handle because
    // that is how libcurl names a finished transfer.
    std::map<CURL*, std::unique_ptr<Transfer>> active;
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard g(m_);
        if (stopping_) {
          // Transfers still queued never reached libcurl, but they join the map so that the loop
          // after the break completes them too; otherwise their coroutines would wait on.
          fresh.swap(incoming_);
          for (auto& t : fresh) active.emplace(t->easy, std::move(t));
          break;
        }
        fresh.swap(incoming_);
      }
      // Done outside the lock, so submit() is never held up by libcurl. A transfer that cannot be
      // added is completed at once and freed together with fresh.
      for (auto& t : fresh) {
        CURL* e = t->easy;
        if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
          t->complete(HttpError{HttpError::Kind::Send, "curl_multi_add_handle failed"});
          continue;
        }
        active.emplace(e, std::move(t));
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = active.find(msg->easy_handle);
        if (it == active.end()) continue;
        std::unique_ptr<Transfer> t = std::move(it->second);
        active.erase(it);
        curl_multi_remove_handle(multi_, t->easy);
        finish(*t, msg->data.result);
      }
      // Sleeps until a socket is ready, a libcurl timer is due or a wakeup comes, for at most 1000
      // ms.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    for (auto& [easy, t] : active) {
      curl_multi_remove_handle(multi_, easy);
      t->complete(HttpError{HttpError::Kind::Send, "HTTPクライアントが終了したため中断しました"});
    }
  }

  // A status such as 404 or 500 is a normal response here; only a failed transfer becomes an
  // HttpError.
  static void finish(Transfer& t, CURLcode result) {
    if (result == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
      t.response.status = status;
      t.complete(std::move(t.response));
      return;
    }
    // The buffer holds the more detailed text but may be empty, in which case the general text for
    // the code is used.
    std::string text = t.error_buffer[0] ? std::string(t.error_buffer) : std::string(curl_easy_strerror(result));
    // Tells a refused redirect target from a first address with a bad scheme, for which no header
    // block has arrived.
    if (result == CURLE_UNSUPPORTED_PROTOCOL && t.redirect_pending)
      text = "リダイレクト先の通信方式は許可されていません (" + text + ")";
    // A timeout halfway through the body of a 200 gives Read with status 200. A failure while
    // following a 302, or one redirect too many, gives Send with status 0, because a followed
    // redirect never sets headers_complete.
    if (t.headers_complete) {
      t.complete(HttpError{HttpError::Kind::Read, std::move(text), t.block_status});
    } else {
      t.complete(HttpError{HttpError::Kind::Send, std::move(text)});
    }
  }

  HttpClientOptions options_;
  // The handles read this buffer in place (CURL_BLOB_NOCOPY), so it must neither change nor go
  // away while a transfer exists.
  std::string ca_pem_;
  CURLM* multi_ = nullptr;
  // Guards stopping_ and incoming_, the state that the worker shares with its callers.
  std::mutex m_;
  bool stopping_ = false;
  std::deque<std::unique_ptr<Transfer>> incoming_;
  std::thread thread_;
};

// The engine is built from the member options_, declared before engine_ and so already filled; the
// parameter has been moved from by then.
HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), engine_(std::make_unique<Engine>(options_)) {}

// Defined here because unique_ptr needs the complete Engine type to delete it. It blocks until the
// worker has ended.
HttpClient::~HttpClient() = default;

Task<HttpOutcome> HttpClient::send(HttpRequest request) {
  // The first bad header ends the call before a Transfer exists, so nothing reaches the engine.
  for (const auto& [name, value] : request.headers) {
    std::string reason = invalid_header_reason(name, value);
    if (!reason.empty()) co_return HttpError{HttpError::Kind::Send, std::move(reason)};
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  std::string problem = engine_->prepare(*transfer);
  if (!problem.empty()) co_return HttpError{HttpError::Kind::Send, std::move(problem)};

  Engine* engine = engine_.get();
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(HttpOutcome)>(
      [engine, &transfer](auto handler) {
        // Must be read before the handler is moved away on the next line.
        auto executor = asio::get_associated_executor(handler);
        // std::function needs a copyable callable and the coroutine handler can only be moved, so
        // it is shared.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto waiter = std::make_shared<Waiter>();
        waiter->deliver = [shared, executor](HttpOutcome outcome) {
          // Posting makes the coroutine resume on its own executor instead of running on the
          // engine's thread.
          asio::post(executor, [shared, outcome = std::move(outcome)]() mutable { (*shared)(std::move(outcome)); });
        };
        asio::execution_context& context = asio::query(executor, asio::execution::context);
        // Registration comes before submit(), so a context that shuts down at any later moment can
        // find and release this waiter.
        asio::use_service<PendingHttpCalls>(context).add(waiter);
        // From here on the transfer keeps the waiter alive; once it is freed, the weak entry in
        // the service expires.
        transfer->complete = [waiter](HttpOutcome outcome) { waiter->resume(std::move(outcome)); };
        engine->submit(std::move(transfer));
      },
      asio::use_awaitable);
}

std::string http_status_text(long status) {
  // Built on the first call, thread-safely, and only read afterwards.
  static const std::map<long, const char*> phrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  auto it = phrases.find(status);
  return std::to_string(status) + " " + (it != phrases.end() ? it->second : "<unknown status code>");
}

}  // namespace mokuren
