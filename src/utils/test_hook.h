#pragma once
// Test hooks, not options: a few timings that tests set through the
// environment (TIDEWATCH_TEST_..._MS=N) so that what they show does not hang
// on the machine's speed. Unset, they change nothing.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

namespace utils {

// The longest a hook holds or delays anything: a day. Its users add it to
// the clock's time now, which a larger value would overflow.
inline constexpr std::chrono::milliseconds kMaxTestHook = std::chrono::hours(24);

// The milliseconds the variable `name` gives, clamped to 0 .. kMaxTestHook
// (a negative number or no number counts as 0), or nothing when it is not set.
inline std::optional<std::chrono::milliseconds> TestHookMs(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // strtoll saturates where atol's result is undefined.
  const long long ms = std::strtoll(value, nullptr, 10);
  return std::chrono::milliseconds(std::clamp<long long>(ms, 0, kMaxTestHook.count()));
}

}  // namespace utils
