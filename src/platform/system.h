#pragma once
// Small operating-system services used by the core: the secure random source
// and the local wall-clock time. Linux backend: linux/system_linux.cpp.
#include <cstddef>
#include <ctime>
#include <span>

namespace mokuren {

// Fills `out` from the operating system's cryptographically secure source.
// Blocks only until the source is seeded; never returns weaker bytes.
void fill_secure_random(std::span<std::byte> out);

// The local broken-down time of `when` (the system's time zone rules).
std::tm local_broken_down_time(std::time_t when);

}  // namespace mokuren
