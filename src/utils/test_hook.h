#pragma once
// Test hooks, not options: a few timings that tests set through the
// environment (TIDEWATCH_TEST_..._MS=N) so that what they show does not hang
// on the machine's speed. Unset, they change nothing.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

namespace utils {

// The milliseconds the variable `name` gives (a negative number counts as 0),
// or nothing when it is not set.
inline std::optional<std::chrono::milliseconds> TestHookMs(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::chrono::milliseconds(std::max(0L, std::atol(value)));
}

}  // namespace utils
