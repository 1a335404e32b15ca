#include <gtest/gtest.h>

#include <string>

#include "recovery/recovery_client.h"

namespace {

// The wire text with '|' written for SOH, so expectations stay readable.
std::string Wire(std::string text) {
  for (char& c : text) {
    if (c == '|') c = cSOH;
  }
  return text;
}

TEST(FixFraming, CheckSumIsTheByteSumModulo256InThreeDigits) {
  EXPECT_EQ(CalcCheckSum(""), "000");
  EXPECT_EQ(CalcCheckSum("\x01"), "001");
  EXPECT_EQ(CalcCheckSum("A"), "065");
  // Bytes of 0x80 and above count with their unsigned value.
  EXPECT_EQ(CalcCheckSum("\xff"), "255");
  EXPECT_EQ(CalcCheckSum("\xff\x01"), "000");
  EXPECT_EQ(CalcCheckSum("\x80\x80\x05"), "005");
  EXPECT_EQ(CalcCheckSum(std::string(1000, 'z')), std::to_string((1000 * 'z') % 256));
}

TEST(FixFraming, LogoutIsFramedAsByHand) {
  fix_message_t message{{35, "5"}};
  EXPECT_EQ(ComposeFixMessage(Wire("|35=5"), message), Wire("8=FIXT.1.1|9=5|35=5|10=246|"));
  EXPECT_EQ(message, (fix_message_t{{8, "FIXT.1.1"}, {9, "5"}, {35, "5"}, {10, "246"}}));
}

TEST(FixFraming, EmptyBodyKeepsTheLeadingZeroOfItsChecksum) {
  fix_message_t message;
  EXPECT_EQ(ComposeFixMessage("", message), Wire("8=FIXT.1.1|9=0|10=022|"));
  EXPECT_EQ(message, (fix_message_t{{8, "FIXT.1.1"}, {9, "0"}, {10, "022"}}));
}

TEST(FixFraming, BodyLengthCountsFromAfterTheLengthFieldToTheLastSoh) {
  fix_message_t message{{35, "V"}, {262, "reqId"}, {1182, "10"}, {1183, "20"}};
  const std::string wire = ComposeFixMessage(Wire("|35=V|262=reqId|1182=10|1183=20"), message);
  EXPECT_EQ(wire, Wire("8=FIXT.1.1|9=31|35=V|262=reqId|1182=10|1183=20|10=") +
                      CalcCheckSum(Wire("8=FIXT.1.1|9=31|35=V|262=reqId|1182=10|1183=20|")) + Wire("|"));
  const auto afterLength = wire.find(cSOH, wire.find("9=")) + 1;
  const auto checksumField = wire.find(Wire("|10=")) + 1;
  EXPECT_EQ(checksumField - afterLength, 31u);
  EXPECT_EQ(message.size(), 7u);
  EXPECT_EQ(message.back().first, 10);
}

TEST(FixFraming, RecognisesTheMessageTypeExactly) {
  const struct {
    const char* format;
    const char* text;
    bool logon;
    bool logout;
  } cases[] = {
      {"json", R"([{"TemplateID": 1}, {"MessageType": "A", "MsgSeqNum": 1}])", true, false},
      {"json", "[{\"TemplateID\": 1}, {\"MessageType\": \"5\"}]", false, true},
      {"json", R"([{"MessageType": "AE"}])", false, false},
      {"json", R"([{"Text": "\"MessageType\": \"A\""}])", false, false},
      {"json", "[{\"MessageType\": \"A\"},\n{\"MessageType\": \"5\"}]", true, true},
      {"json", "TemplateID=1  Type: Logon MessageType[35]=A", false, false},
      {"json", "", false, false},
      {"quickfast", "TemplateID=1  Type: Logon MessageType[35]=A MsgSeqNum[34]=1\n", true, false},
      {"quickfast", "TemplateID=2 MessageType[35]=5\n", false, true},
      {"quickfast", "TemplateID=2 MessageType[35]=5", false, true},
      {"quickfast", "TemplateID=3 MessageType[35]=AE\n", false, false},
      {"quickfast", R"([{"MessageType": "A"}])", false, false},
      {"ts-json", "MessageType[35]=A\n", true, false},
      {"other", "MessageType[35]=A\nMessageType[35]=5\n", true, true},
      {"quickfast", "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLogon(c.format, c.text), c.logon) << c.format << ": " << c.text;
    EXPECT_EQ(IsLogout(c.format, c.text), c.logout) << c.format << ": " << c.text;
  }
}

}  // namespace
