// The fake board service as a program of its own, for tests that drive the
// real executable from outside (tests/js, tests/shell). Serves the fake's
// fixtures to callers that present the token "svc-token", prints
// "ENDPOINT <url>" once it listens, and ends when its standard input ends.
// A line "requests" on standard input prints one compact JSON line per
// request received so far ({"method","path","authorization","body"}), then
// a line "END".
#include <cstdio>
#include <iostream>
#include <string>

#include "support/fake_board_service.h"

int main() {
  mokuren::test::FakeBoardService service;
  service.require_token(std::string("svc-token"));
  std::printf("ENDPOINT %s\n", service.mcp_endpoint().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line != "requests") continue;
    for (const auto& request : service.requests()) {
      nlohmann::json out = {{"method", request.method},
                            {"path", request.path},
                            {"authorization", request.header("Authorization").value_or("")},
                            {"body", request.body}};
      std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    std::printf("END\n");
    std::fflush(stdout);
  }
  return 0;
}
