#pragma once
// HTTP/1.1 client over libcurl. Requests run off the runtime's threads, so a
// slow service never holds up a command or the loopback server; the awaiting
// coroutine resumes on its own executor. Root certificates are built in.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "core/runtime.h"

namespace mokuren {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;  // sent in this order
  std::string body;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;
  std::string body;  // raw bytes
};

struct HttpError {
  enum class Kind {
    Send,  // nothing usable arrived: address, connection, TLS, timeout before the status line
    Read,  // the status and headers arrived, the body did not
  };
  Kind kind = Kind::Send;
  std::string message;  // the client's own error text
  long status = 0;      // for Kind::Read: the status that did arrive
};

using HttpOutcome = std::variant<HttpResponse, HttpError>;

struct HttpClientOptions {
  std::chrono::milliseconds timeout{30000};  // whole request
  bool follow_redirects = true;
  long max_redirects = 10;
  std::string user_agent;
  // Test only: PEM text of extra roots to trust instead of the built-in ones.
  std::string test_ca_pem;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  const HttpClientOptions& options() const { return options_; }

  // Sends the request; never throws. Only http and https addresses are used;
  // a header whose name or value holds a control character is refused before
  // anything is sent. A redirect from https never continues over plain http,
  // and an Authorization header goes only to the first scheme, host and port.
  Task<HttpOutcome> send(HttpRequest request);

  struct Engine;

 private:
  HttpClientOptions options_;
  std::unique_ptr<Engine> engine_;  // owns the thread that drives libcurl
};

// Why a header cannot be sent (the name in the text, never the value), or "".
std::string invalid_header_reason(const std::string& name, const std::string& value);

// "404 Not Found"; a code without a standard phrase: "599 <unknown status code>".
std::string http_status_text(long status);

}  // namespace mokuren
