#pragma once
// Packet sequence numbers typed by a user or built from text: VELTA numbers
// are unsigned 32-bit, so anything else is refused before it reaches a server.

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace utils {

// Decimal digits only (no sign, blank or trailing text), 0 to 4294967295;
// anything else throws std::invalid_argument naming the text.
inline uint32_t ParseSeqNum(const std::string& text) {
  uint32_t value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  if (text.empty() || text.front() < '0' || text.front() > '9' || ec != std::errc() || end != last) {
    throw std::invalid_argument("Bad sequence number \"" + text +
                                "\": expected a whole number from 0 to 4294967295.");
  }
  return value;
}

}  // namespace utils
