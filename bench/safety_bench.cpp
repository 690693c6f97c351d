// Time per validate_draft call (contains_injection for the injection cases) on crafted 128 KB worst cases (one or more per
// rule) and on a typical 2 KB reply. Goals: every crafted case under 20 ms, the
// typical reply under 0.2 ms.
#include <chrono>
#include <cstdio>
#include <string>

#include "core/safety.h"
#include "support/safety_inputs.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best time per call in milliseconds over enough calls to fill ~200 ms;
// `findings` is the number of blocking reasons (or 1 for an injection).
double time_per_call(const std::string& body, bool injection, std::size_t& findings) {
  double best = 1e300;
  auto budget_end = Clock::now() + std::chrono::milliseconds(200);
  int calls = 0;
  do {
    auto start = Clock::now();
    if (injection) {
      findings = mokuren::contains_injection(body) ? 1 : 0;
    } else {
      findings = mokuren::validate_draft("create_post", std::nullopt, 1, std::nullopt, body).blocked_reasons.size();
    }
    auto end = Clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
    ++calls;
  } while (calls < 3 || (Clock::now() < budget_end && calls < 100000));
  return best;
}

}  // namespace

int main() {
  int over = 0;
  std::size_t reasons = 0;
  // Warm up: the rule sets are compiled on first use.
  time_per_call("warm up", false, reasons);
  time_per_call("warm up", true, reasons);

  std::printf("%-48s %10s %8s %s\n", "case (128 KB)", "ms/call", "findings", "");
  for (const auto& input : mokuren::test::crafted_safety_inputs(128 * 1024)) {
    double ms = time_per_call(input.text, input.name.rfind("injection:", 0) == 0, reasons);
    bool slow = ms >= 20.0;
    over += slow;
    std::printf("%-48s %10.3f %8zu %s\n", input.name.c_str(), ms, reasons, slow ? "OVER 20 ms" : "");
  }
  std::string reply = mokuren::test::typical_reply();
  double ms = time_per_call(reply, false, reasons);
  bool slow = ms >= 0.2;
  over += slow;
  std::printf("%-48s %10.4f %8zu %s\n", ("typical reply (" + std::to_string(reply.size()) + " bytes)").c_str(), ms,
              reasons, slow ? "OVER 0.2 ms" : "");
  std::printf(over ? "%d case(s) over the goal\n" : "all cases within the goals\n", over);
  return over ? 1 : 0;
}
