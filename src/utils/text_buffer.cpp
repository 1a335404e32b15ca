#include "utils/text_buffer.h"

#include <cmath>
#include <cstdio>

namespace utils {

namespace {

// 0 = passes unchanged; otherwise the letter of a short escape, or 'u'.
constexpr char kEscape[256] = {
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f', 'r', 'u', 'u',
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',
    0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\', 0,  0,   0,
};

}  // namespace

TextBuffer& TextBuffer::appendHex(std::uint64_t value) {
  char tmp[17];
  auto res = std::to_chars(tmp, tmp + sizeof tmp, value, 16);
  text_.append(tmp, static_cast<std::size_t>(res.ptr - tmp));
  return *this;
}

TextBuffer& TextBuffer::appendDouble(double value) {
  if (!std::isfinite(value)) {
    if (std::isnan(value)) {
      text_.append(std::signbit(value) ? "\"-nan\"" : "\"nan\"");
    } else {
      text_.append(value < 0 ? "\"-inf\"" : "\"inf\"");
    }
    return *this;
  }
  char tmp[32];
  // Same text as "%g": 6 significant digits, trailing zeros dropped.
  auto res = std::to_chars(tmp, tmp + sizeof tmp, value, std::chars_format::general, 6);
  text_.append(tmp, static_cast<std::size_t>(res.ptr - tmp));
  return *this;
}

TextBuffer& TextBuffer::appendEscaped(std::string_view bytes) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p != end) {
    // Copy the clean run at once, then write one escape.
    const char* run = p;
    while (p != end && kEscape[static_cast<unsigned char>(*p)] == 0) ++p;
    text_.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p++);
    const char e = kEscape[c];
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      text_.append(u, 6);
    } else {
      const char s[2] = {'\\', e};
      text_.append(s, 2);
    }
  }
  return *this;
}

std::string jsonEscape(std::string_view bytes) {
  TextBuffer b;
  b.appendEscaped(bytes);
  return b.str();
}

}  // namespace utils
