#include "recovery/message_decoder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/fast_test_encoder.h"
#include "support/json_check.h"

namespace {

class MessageDecoderTest : public ::testing::Test {
 protected:
  std::string Logon() {
    return fasttest::withLengthHeader(encoder_.encode(
        2, {{"MsgSeqNum", 1u}, {"SendingTime", 20261214101500123ull}, {"HeartBtInt", 30}, {"DefaultApplVerID", "9"}}));
  }
  std::string Logout(const char* text) {
    return fasttest::withLengthHeader(
        encoder_.encode(3, {{"MsgSeqNum", 7u}, {"SendingTime", 20261214101501000ull}, {"Text", text}}));
  }
  std::string Decoded(const std::string& bytes, const std::string& format) {
    return Decode(bytes.data(), bytes.size(), registry_, format, logger_);
  }

  QuickFAST::Codecs::TemplateRegistryPtr registry_ = fasttest::loadTemplates();
  fasttest::Encoder encoder_{registry_};
  std::ostringstream log_;
  Log::Logger logger_{log_, false};
};

TEST_F(MessageDecoderTest, PrintsEachUnitInTheChosenFormat) {
  const std::string bytes = Logon() + Logout("bye \"now\"");
  const std::string json = Decoded(bytes, "json");
  EXPECT_EQ(json,
            "[{\"TemplateID\": 2}, {\"MessageType\": \"A\", \"ApplVerID\": \"9\", \"SenderCompID\": \"TIDE\", "
            "\"MsgSeqNum\": 1, \"SendingTime\": 20261214101500123, \"HeartBtInt\": 30, \"DefaultApplVerID\": \"9\"},\n"
            "{\"TemplateID\": 3}, {\"MessageType\": \"5\", \"ApplVerID\": \"9\", \"SenderCompID\": \"TIDE\", "
            "\"MsgSeqNum\": 7, \"SendingTime\": 20261214101501000, \"Text\": \"bye \\\"now\\\"\"}]");
  EXPECT_TRUE(testsupport::IsValidJson(json)) << json;
  EXPECT_EQ(Decoded(bytes, "quickfast"),
            "TemplateID=2  Type: Logon MessageType[35]=A ApplVerID[1128]=9 SenderCompID[49]=TIDE MsgSeqNum[34]=1 "
            "SendingTime[52]=20261214101500123 HeartBtInt[108]=30 DefaultApplVerID[1137]=9\n"
            "TemplateID=3  Type: Logout MessageType[35]=5 ApplVerID[1128]=9 SenderCompID[49]=TIDE MsgSeqNum[34]=7 "
            "SendingTime[52]=20261214101501000 Text[58]=bye \"now\"\n");
  // Any other format decodes but prints nothing.
  EXPECT_EQ(Decoded(bytes, "ts-json"), "");
  EXPECT_EQ(log_.str(), "");
}

TEST_F(MessageDecoderTest, ShortOrEmptyInputDecodesNothing) {
  const std::string logon = Logon();
  testing::internal::CaptureStderr();
  for (const std::string& bytes : {std::string(), std::string("\x05\x00", 2), std::string("\0\0\0\0", 4),
                                   logon.substr(0, 4)}) {
    EXPECT_EQ(Decoded(bytes, "json"), "") << bytes.size();
    EXPECT_EQ(Decoded(bytes, "quickfast"), "") << bytes.size();
  }
  // Not even an error: an empty unit is no truncated message.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(MessageDecoderTest, StreamAlreadyFlaggedIsRefused) {
  std::istringstream in("abc");
  in.setstate(std::ios::eofbit);
  std::ostringstream out;
  try {
    Decode(in, out, registry_, "json", logger_);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Receiver start fail!");
  }
  EXPECT_EQ(out.str(), "");
}

// Every message decodes on its own: dictionaries do not carry over from one
// message, or one call, to the next.
TEST_F(MessageDecoderTest, ContextIsResetBeforeEveryMessage) {
  encoder_.setResetOnMessage(true);
  const fasttest::Fields entry{{"MDUpdateAction", 0u}, {"MDEntryType", "0"}, {"MDEntryTime", 101500u}};
  std::string bytes;
  for (unsigned seq : {41u, 42u}) {
    bytes += fasttest::withLengthHeader(encoder_.encode(
        1, {{"MsgSeqNum", seq}, {"SendingTime", 20261214101500123ull}, {"MDEntries", fasttest::Entries{entry}}}));
  }
  const std::string first = Decoded(bytes, "json");
  EXPECT_NE(first.find("\"MsgSeqNum\": 41"), std::string::npos) << first;
  EXPECT_NE(first.find("\"MsgSeqNum\": 42"), std::string::npos) << first;
  EXPECT_TRUE(testsupport::IsValidJson(first)) << first;
  EXPECT_EQ(Decoded(bytes, "json"), first);
}

// Each message's FIX type comes from the message itself, in every format: its
// field with the id 35, else its field named "MessageType".
TEST_F(MessageDecoderTest, ReplyGivesEveryMessagesFixType) {
  const std::string bytes = Logon() + Logout("note [35]=A here");
  for (const char* format : {"json", "quickfast", "ts-json"}) {
    const DecodedReply reply = DecodeReply(bytes.data(), bytes.size(), registry_, format, logger_);
    EXPECT_EQ(reply.msgTypes, (std::vector<std::string>{"A", "5"})) << format;
    EXPECT_EQ(reply.text, Decoded(bytes, format)) << format;
  }
  auto registry = fasttest::parseTemplates(R"(<templates>
    <template name="ById" id="1"><string name="MsgType" id="35"><constant value="B"/></string>
      <string name="MessageType"><constant value="X"/></string></template>
    <template name="ByName" id="2"><string name="MessageType"><constant value="5"/></string></template>
    <template name="Untyped" id="3"><string name="Type" id="34"><constant value="5"/></string></template>
    <template name="NotText" id="4"><uInt32 name="MessageType" id="35"><constant value="5"/></uInt32></template>
  </templates>)");
  fasttest::Encoder encoder(registry);
  std::string units;
  for (QuickFAST::template_id_t id : {1u, 2u, 3u, 4u}) {
    units += fasttest::withLengthHeader(encoder.encode(id, fasttest::Fields{}));
  }
  EXPECT_EQ(DecodeReply(units.data(), units.size(), registry, "json", logger_).msgTypes,
            (std::vector<std::string>{"B", "5", "", ""}));
  EXPECT_EQ(DecodeReply("", 0, registry, "json", logger_).msgTypes, std::vector<std::string>{});
  EXPECT_EQ(log_.str(), "");
}

// Bytes that do not decode are reported through the logger; what decoded
// before them is printed, and the text stays valid JSON.
TEST_F(MessageDecoderTest, UndecodableBytesAreLoggedAndTheTextStaysValid) {
  const std::string bytes = Logon() + fasttest::withLengthHeader(std::string("\xc0\x7f\x7f\x7f\x7f\x7f\x7f\x7f", 8));
  testing::internal::CaptureStderr();
  const std::string json = Decoded(bytes, "json");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Decoding error: Unexpected end of data\n");
  EXPECT_TRUE(testsupport::IsValidJson(json)) << json;
  EXPECT_NE(json.find("\"MessageType\": \"A\""), std::string::npos) << json;
}

}  // namespace
