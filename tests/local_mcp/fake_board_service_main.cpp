// The fake board service as a program of its own, for tests that drive the
// real executable from outside (tests/js). Serves the fake's fixtures to
// callers that present the token "svc-token", prints "ENDPOINT <url>" once it
// listens, and ends when its standard input ends.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/fake_board_service.h"

int main() {
  mokuren::test::FakeBoardService service;
  service.require_token(std::string("svc-token"));
  std::printf("ENDPOINT %s\n", service.mcp_endpoint().c_str());
  std::fflush(stdout);
  char buffer[256];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
