/*
 * Checks FIX framing and message-type recognition. CalcCheckSum gives a three-digit byte sum.
 * ComposeFixMessage wraps a body that starts with SOH in BeginString, BodyLength and CheckSum
 * fields and adds the same fields to the message vector. IsLogon and IsLogout read only a decoded
 * reply's list of types.
 */
#include <gtest/gtest.h>

#include <string>

#include "recovery/message_decoder.h"
#include "recovery/recovery_client.h"

namespace {

// The wire text with '|' written for SOH, so expectations stay readable.
std::string Wire(std::string text) {
  // Every '|' becomes cSOH, so Wire("|35=5") is SOH followed by the four bytes of 35=5.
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
  // 0xff plus 0x01 is 256, which wraps to 0; 0x80 + 0x80 + 0x05 is 261, which wraps to 5.
  EXPECT_EQ(CalcCheckSum("\xff\x01"), "000");
  EXPECT_EQ(CalcCheckSum("\x80\x80\x05"), "005");
  // 1000 × 122 is 122000, and 122000 − 476 × 256 leaves 144, so the expected checksum is "144".
  EXPECT_EQ(CalcCheckSum(std::string(1000, 'z')), std::to_string((1000 * 'z') % 256));
}

TEST(FixFraming, LogoutIsFramedAsByHand) {
  fix_message_t message{{35, "5"}};
  EXPECT_EQ(ComposeFixMessage(Wire("|35=5"), message), Wire("8=FIXT.1.1|9=5|35=5|10=246|"));
  // The message vector gains 8 and 9 in front of the body's field and 10 at the end, in wire
  // order.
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
  // afterLength indexes the byte after the SOH that ends "9=31", and checksumField indexes the '1'
  // of "10=". Between them lie "35=V|" (5), "262=reqId|" (10), "1182=10|" (8) and "1183=20|" (8),
  // which is 31 bytes.
  const auto afterLength = wire.find(cSOH, wire.find("9=")) + 1;
  const auto checksumField = wire.find(Wire("|10=")) + 1;
  EXPECT_EQ(checksumField - afterLength, 31u);
  EXPECT_EQ(message.size(), 7u);
  EXPECT_EQ(message.back().first, 10);
}

// The type is the decoded messages' own: what the printed text shows, in
// any format, counts for nothing.
TEST(FixFraming, RecognisesTheMessageTypeExactly) {
  // Only msgTypes decide. Texts showing a type are ignored, matching is exact and case-sensitive
  // ("a", "AE"), and one matching type among several is enough.
  const struct {
    DecodedReply reply;
    bool logon;
    bool logout;
  } cases[] = {
      {{R"([{"TemplateID": 1}, {"MessageType": "A", "MsgSeqNum": 1}])", {"A"}}, true, false},
      {{"TemplateID=2 MessageType[35]=5\n", {"5"}}, false, true},
      {{"", {"5"}}, false, true},
      {{"TemplateID=3 MessageType[35]=AE\n", {"AE"}}, false, false},
      {{"", {"a"}}, false, false},
      // Several messages in one reply: each counts.
      {{"", {"A", "0", "5"}}, true, true},
      // Texts of other messages that show a type.
      {{"TemplateID=9 Text[58]=note [35]=5 here\n", {"B"}}, false, false},
      {{R"([{"TemplateID": 9}, {"Text": "\"MessageType\": \"A\""}])", {"B"}}, false, false},
      {{"MessageType[35]=A\nMessageType[35]=5\n", {"", ""}}, false, false},
      {{"", {}}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLogon(c.reply), c.logon) << c.reply.text << " (" << c.reply.msgTypes.size() << " messages)";
    EXPECT_EQ(IsLogout(c.reply), c.logout) << c.reply.text << " (" << c.reply.msgTypes.size() << " messages)";
  }
}

}  // namespace
