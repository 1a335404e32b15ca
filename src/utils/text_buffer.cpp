#include "utils/text_buffer.h"

#include <array>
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

// kEscape with every byte of 0x80 and above written as \u00XX.
constexpr std::array<char, 256> kEscapeHigh = [] {
  std::array<char, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) table[c] = c >= 0x80 ? 'u' : kEscape[c];
  return table;
}();

// The length of the valid UTF-8 sequence of 2 to 4 bytes at `p`, or 0: a stray
// continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF and a sequence cut by `end` are no valid sequence.
std::size_t Utf8SequenceLength(const char* p, const char* end) {
  const auto byte = [p](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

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

TextBuffer& TextBuffer::appendEscaped(std::string_view bytes, HighBytes high) {
  const char* escape = high == HighBytes::kPass ? kEscape : kEscapeHigh.data();
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p != end) {
    // Copy the clean run at once, then write one escape.
    const char* run = p;
    while (p != end && escape[static_cast<unsigned char>(*p)] == 0) ++p;
    text_.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    if (high == HighBytes::kUtf8) {
      if (const std::size_t length = Utf8SequenceLength(p, end)) {
        text_.append(p, length);
        p += length;
        continue;
      }
    }
    const unsigned char c = static_cast<unsigned char>(*p++);
    const char e = escape[c];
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
