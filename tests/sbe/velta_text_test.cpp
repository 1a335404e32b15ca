// The packet text stays valid JSON and independent of the stream's locale:
// non-finite doubles are quoted where they are printed, text fields are never
// rewritten, and numbers ignore any digit grouping or decimal comma.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "sbe/sbe_coder.h"
#include "support/json_check.h"
#include "support/velta_packet_builder.h"

namespace {

using quarn_pandrel_velta::SbeCoder;

// A numpunct that groups digits by threes with '\'' and writes ',' as the
// decimal point, as some locales do.
struct GroupingPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '\''; }
  std::string do_grouping() const override { return "\3"; }
};

std::vector<char> DefinitionWithTexts(const std::string& symbol, double riskFreeRate) {
  std::string root(326, '\0');
  root.replace(4, symbol.size(), symbol);
  root[58] = '4';
  root[81] = 17;
  root[85] = 'D';
  root[86] = 1;
  std::memcpy(root.data() + 218, &riskFreeRate, 8);
  return velta_test::PacketBuilder::Snapshot(1234567, 9876543210ull)
      .Header(21, 326)
      .Bytes(root)
      .Group(33, 0).Group(37, 0).Group(33, 0).Group(35, 0).Group(16, 0)
      .VarData("nan inf").VarData("")
      .Build();
}

TEST(VeltaText, NonFiniteDoublesAreQuotedAndTextIsLeftAlone) {
  const auto bytes = DefinitionWithTexts("Financial nan", std::numeric_limits<double>::quiet_NaN());
  utils::TextBuffer text;
  quarn_pandrel_velta::AppendPacketJson(text, SbeCoder::decode(bytes.data(), bytes.size()));
  const std::string s = text.str();
  EXPECT_NE(s.find(R"("Symbol": "Financial nan")"), std::string::npos) << s;
  EXPECT_NE(s.find(R"("RiskFreeRate": "nan")"), std::string::npos) << s;
  EXPECT_NE(s.find(R"("SecurityDesc": "nan inf")"), std::string::npos) << s;
  // The packet's objects, wrapped in brackets as the output file does, parse.
  EXPECT_TRUE(testsupport::IsValidJson("[" + s + "]")) << s;
}

TEST(VeltaText, StreamLocaleDoesNotChangeNumbers) {
  const auto bytes = DefinitionWithTexts("X", 1234.5);
  const auto packet = SbeCoder::decode(bytes.data(), bytes.size());
  std::ostringstream plain;
  plain << packet;
  std::ostringstream grouped;
  grouped.imbue(std::locale(grouped.getloc(), new GroupingPunct));
  grouped << packet;
  EXPECT_EQ(grouped.str(), plain.str());
  EXPECT_NE(plain.str().find(R"({"MsgSeqNum": 1234567, "MsgSize": )"), std::string::npos);
  EXPECT_NE(plain.str().find(R"("RiskFreeRate": 1234.5, )"), std::string::npos);
}

}  // namespace
