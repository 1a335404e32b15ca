#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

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

}  // namespace
