#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "utils/text_buffer.h"

namespace {

TEST(TextBuffer, EscapesEveryByteClass) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {std::string("\b\f\n\r\t", 5), "\\b\\f\\n\\r\\t"},
      {std::string("\x00", 1), "\\u0000"},
      {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"Bye \"ok\"\x01", "Bye \\\"ok\\\"\\u0001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::jsonEscape(c.in), c.out) << c.in;
  }
}

// Bytes of 0x80 and above beside unchanged (above): kept as valid UTF-8, the
// bytes of invalid sequences escaped one by one, or all escaped.
TEST(TextBuffer, HighBytesAsTheModeSays) {
  using High = utils::TextBuffer::HighBytes;
  struct Case {
    std::string in;
    std::string utf8;
    std::string hex;
  } cases[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\\u00c3\\u00a9"},
      {"\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80",
       "\\u00e2\\u0082\\u00ac\\u00f0\\u009f\\u0098\\u0080"},
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\\u00f4\\u008f\\u00bf\\u00bf"},  // U+10FFFF
      {"\xc2\x80\xef\xbf\xbf", "\xc2\x80\xef\xbf\xbf", "\\u00c2\\u0080\\u00ef\\u00bf\\u00bf"},
      {"\xe9t\xe9", "\\u00e9t\\u00e9", "\\u00e9t\\u00e9"},  // Latin-1
      {"\x80", "\\u0080", "\\u0080"},                        // a continuation byte alone
      {"\xc0\xaf", "\\u00c0\\u00af", "\\u00c0\\u00af"},             // overlong '/'
      {"\xe0\x80\xaf", "\\u00e0\\u0080\\u00af", "\\u00e0\\u0080\\u00af"},  // overlong
      {"\xed\xa0\x80", "\\u00ed\\u00a0\\u0080", "\\u00ed\\u00a0\\u0080"},  // a surrogate
      {"\xf4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080", "\\u00f4\\u0090\\u0080\\u0080"},  // above U+10FFFF
      {"\xf8\xff", "\\u00f8\\u00ff", "\\u00f8\\u00ff"},
      {"a\xe2\x82", "a\\u00e2\\u0082", "a\\u00e2\\u0082"},  // cut at the end
      {"\xe2\x82\"\xc3\xa9", "\\u00e2\\u0082\\\"\xc3\xa9", "\\u00e2\\u0082\\\"\\u00c3\\u00a9"},  // cut by a quote
      {"\xc3\n\xa9", "\\u00c3\\n\\u00a9", "\\u00c3\\n\\u00a9"},
      {std::string("\x00\x7f\\", 3), "\\u0000\x7f\\\\", "\\u0000\x7f\\\\"},
  };
  for (const auto& c : cases) {
    utils::TextBuffer utf8, hex;
    utf8.appendEscaped(c.in, High::kUtf8);
    hex.appendQuoted(c.in, High::kHex);
    EXPECT_EQ(utf8.str(), c.utf8) << c.in;
    EXPECT_EQ(hex.str(), '"' + c.hex + '"') << c.in;
  }
}

TEST(TextBuffer, DoublesMatchPrintfG) {
  const double values[] = {0.0, 0.5, 1234567.0, -1.0, 1e-7, 123456.0, 3.14159265, 1e300, -2.5e-300};
  for (double v : values) {
    char expect[64];
    std::snprintf(expect, sizeof expect, "%g", v);
    utils::TextBuffer b;
    b.appendDouble(v);
    EXPECT_EQ(b.str(), expect);
  }
}

TEST(TextBuffer, NonFiniteDoublesAreQuoted) {
  utils::TextBuffer b;
  b.appendDouble(std::numeric_limits<double>::quiet_NaN()).append(' ');
  b.appendDouble(-std::numeric_limits<double>::quiet_NaN()).append(' ');
  b.appendDouble(std::numeric_limits<double>::infinity()).append(' ');
  b.appendDouble(-std::numeric_limits<double>::infinity());
  EXPECT_EQ(b.str(), "\"nan\" \"-nan\" \"inf\" \"-inf\"");
}

TEST(TextBuffer, IntegersAtTheirLimits) {
  utils::TextBuffer b;
  b.appendInt(std::numeric_limits<std::int64_t>::min()).append(' ');
  b.appendInt(std::numeric_limits<std::uint64_t>::max()).append(' ');
  b.appendInt(0).append(' ');
  b.appendHex(0xff).append(' ').appendHex(0);
  EXPECT_EQ(b.str(), "-9223372036854775808 18446744073709551615 0 ff 0");
}

// The two-digits-at-a-time writer against std::to_chars: zero, both limits of
// every integer width, and each digit count at its first value, its last and
// a value between (with the sign, for signed types).
template <typename T>
std::vector<T> NumberTable() {
  std::vector<T> values = {T{0}, T{1}, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()};
  using U = std::make_unsigned_t<T>;
  const U top = static_cast<U>(std::numeric_limits<T>::max());
  U power = 1;  // 10^(digits-1)
  for (int digits = 1; digits <= std::numeric_limits<U>::digits10 + 1; ++digits) {
    for (U v : {power, static_cast<U>(power + power / 3 + 7), static_cast<U>(power * 10 - 1)}) {
      if (v < power || v > top) continue;  // past the type (or wrapped)
      values.push_back(static_cast<T>(v));
      if constexpr (std::is_signed_v<T>) values.push_back(static_cast<T>(-static_cast<T>(v)));
    }
    if (power > top / 10) break;
    power *= 10;
  }
  return values;
}

template <typename T>
void ExpectSameAsToChars() {
  for (const T v : NumberTable<T>()) {
    char expect[32];
    const auto end = std::to_chars(expect, expect + sizeof expect, v).ptr;
    utils::TextBuffer b;
    b.appendInt(v);
    EXPECT_EQ(b.str(), std::string(expect, end)) << +v;
    utils::TextBuffer c;  // the unchecked form, in reserved room
    c.reserve(utils::kMaxIntChars);
    c.putInt(v);
    EXPECT_EQ(c.str(), b.str());
  }
}

TEST(TextBuffer, NumberWriterAgreesWithToChars) {
  ExpectSameAsToChars<std::int8_t>();
  ExpectSameAsToChars<std::uint8_t>();
  ExpectSameAsToChars<std::int16_t>();
  ExpectSameAsToChars<std::uint16_t>();
  ExpectSameAsToChars<std::int32_t>();
  ExpectSameAsToChars<std::uint32_t>();
  ExpectSameAsToChars<std::int64_t>();
  ExpectSameAsToChars<std::uint64_t>();
  // Every value of two digits and the powers of ten with their neighbours.
  for (std::uint64_t v = 0; v < 1000; ++v) {
    utils::TextBuffer b;
    b.appendInt(v);
    EXPECT_EQ(b.str(), std::to_string(v));
  }
  for (std::uint64_t p = 10; p != 10000000000000000000ull; p *= 10) {
    for (std::uint64_t v : {p - 1, p, p + 1}) {
      utils::TextBuffer b;
      b.appendInt(v);
      EXPECT_EQ(b.str(), std::to_string(v));
    }
  }
}

// Writing past the first block grows the buffer and keeps what was written.
TEST(TextBuffer, GrowsAndKeepsItsText) {
  utils::TextBuffer b;
  std::string expect;
  for (int i = 0; i < 5000; ++i) {
    b.appendInt(i).append(", ");
    expect += std::to_string(i) + ", ";
  }
  b.appendQuoted(std::string(3000, '\x01'));
  expect += "\"";
  for (int i = 0; i < 3000; ++i) expect += "\\u0001";
  expect += "\"";
  EXPECT_EQ(b.view(), expect);
  utils::TextBuffer moved = std::move(b);
  EXPECT_EQ(moved.view(), expect);
}

}  // namespace
