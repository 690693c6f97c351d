#include "platform/system.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace mokuren {

void fill_secure_random(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // Without a secure source no id or token may be made at all.
      std::abort();
    }
  }
}

std::tm local_broken_down_time(std::time_t when) {
  std::tm out{};
  ::localtime_r(&when, &out);
  return out;
}

}  // namespace mokuren
