#pragma once
// Ports typed by a user or read from the configuration file. A port is a
// whole number from 1 to 65535 written in decimal digits; anything else (a
// sign, a letter, 0, a number that would wrap in 16 or 32 bits) would bind or
// connect somewhere other than what the text says, so it is refused.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace utils {

inline constexpr const char* kPortRule = "expected a whole number from 1 to 65535";

// The port `text` names, or nothing: decimal digits only, 1 to 65535.
inline std::optional<uint16_t> ParsePort(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  uint32_t value = 0;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, value);
  if (ec != std::errc() || end != last || value < 1 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace utils
