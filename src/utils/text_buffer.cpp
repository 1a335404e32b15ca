#include "utils/text_buffer.h"

#include <array>
#include <cmath>

namespace utils {

namespace {

// "00" "01" ... "99": two digits per division by 100.
constexpr char kDigitPairs[201] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899";

void writePair(char* to, std::uint32_t twoDigits) noexcept { std::memcpy(to, kDigitPairs + twoDigits * 2, 2); }

// v below 10^8, without leading zeros; 32-bit arithmetic throughout.
char* writeUpTo8(char* to, std::uint32_t v) noexcept {
  const int digits = v < 10000 ? (v < 100 ? (v < 10 ? 1 : 2) : (v < 1000 ? 3 : 4))
                               : (v < 1000000 ? (v < 100000 ? 5 : 6) : (v < 10000000 ? 7 : 8));
  char* const end = to + digits;
  char* p = end;
  while (v >= 100) {
    p -= 2;
    writePair(p, v % 100);
    v /= 100;
  }
  if (v >= 10) {
    writePair(p - 2, v);
  } else {
    p[-1] = static_cast<char>('0' + v);
  }
  return end;
}

// v below 10^8 as exactly 8 digits, leading zeros included.
void writeExactly8(char* to, std::uint32_t v) noexcept {
  const std::uint32_t high = v / 10000;
  const std::uint32_t low = v % 10000;
  writePair(to, high / 100);
  writePair(to + 2, high % 100);
  writePair(to + 4, low / 100);
  writePair(to + 6, low % 100);
}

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

// Two digits at a time from the table, in pieces of eight digits so that
// the long numbers (nanosecond times, 19 digits) divide in 32 bits.
char* writeDecimal(char* to, std::uint64_t value) noexcept {
  constexpr std::uint64_t k1e8 = 100000000;
  if (value < k1e8) return writeUpTo8(to, static_cast<std::uint32_t>(value));
  const auto low = static_cast<std::uint32_t>(value % k1e8);
  value /= k1e8;
  if (value < k1e8) {
    to = writeUpTo8(to, static_cast<std::uint32_t>(value));
  } else {
    to = writeUpTo8(to, static_cast<std::uint32_t>(value / k1e8));  // at most 1844
    writeExactly8(to, static_cast<std::uint32_t>(value % k1e8));
    to += 8;
  }
  writeExactly8(to, low);
  return to + 8;
}

char* writeDecimal(char* to, std::int64_t value) noexcept {
  if (value >= 0) return writeDecimal(to, static_cast<std::uint64_t>(value));
  *to++ = '-';
  // Negated in unsigned arithmetic, so that the minimum has a magnitude too.
  return writeDecimal(to, std::uint64_t{0} - static_cast<std::uint64_t>(value));
}

void TextBuffer::grow(std::size_t n) {
  const std::size_t used = size();
  std::size_t capacity = this->capacity() == 0 ? 512 : this->capacity() * 2;
  while (capacity - used < n) capacity *= 2;
  std::unique_ptr<char[]> bigger(new char[capacity]);
  if (used != 0) std::memcpy(bigger.get(), begin_.get(), used);
  begin_ = std::move(bigger);
  pos_ = begin_.get() + used;
  end_ = begin_.get() + capacity;
}

TextBuffer& TextBuffer::appendHex(std::uint64_t value) {
  reserve(16);
  pos_ = std::to_chars(pos_, end_, value, 16).ptr;
  return *this;
}

TextBuffer& TextBuffer::putDouble(double value) noexcept {
  assertRoom(kMaxDoubleChars);
  if (!std::isfinite(value)) {
    if (std::isnan(value)) {
      return std::signbit(value) ? put("\"-nan\"") : put("\"nan\"");
    }
    return value < 0 ? put("\"-inf\"") : put("\"inf\"");
  }
  // Same text as "%g": 6 significant digits, trailing zeros dropped.
  pos_ = std::to_chars(pos_, pos_ + kMaxDoubleChars, value, std::chars_format::general, 6).ptr;
  return *this;
}

TextBuffer& TextBuffer::putEscaped(std::string_view bytes, HighBytes high) noexcept {
  assertRoom(bytes.size() * 6);
  const char* escape = high == HighBytes::kPass ? kEscape : kEscapeHigh.data();
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p != end) {
    // Copy the clean run at once, then write one escape.
    const char* run = p;
    while (p != end && escape[static_cast<unsigned char>(*p)] == 0) ++p;
    const auto n = static_cast<std::size_t>(p - run);
    std::memcpy(pos_, run, n);
    pos_ += n;
    if (p == end) break;
    if (high == HighBytes::kUtf8) {
      if (const std::size_t length = Utf8SequenceLength(p, end)) {
        std::memcpy(pos_, p, length);
        pos_ += length;
        p += length;
        continue;
      }
    }
    const unsigned char c = static_cast<unsigned char>(*p++);
    const char e = escape[c];
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      std::memcpy(pos_, u, 6);
      pos_ += 6;
    } else {
      pos_[0] = '\\';
      pos_[1] = e;
      pos_ += 2;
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
