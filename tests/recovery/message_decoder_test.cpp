/*
 * Drives Decode and DecodeReply over length-framed FAST units made by the test encoder. It checks
 * the printed text in each format, the handling of short, undecodable or already-failed input, and
 * how each message's FIX type is found. The fixture keeps one template registry, an encoder built
 * on it and a logger writing into log_. Logon and Logout build framed units for templates 2 and 3,
 * Decoded prints a byte string, and ExpectFixTypes decodes single-message units against another
 * registry. Most tests end by checking that log_ stayed empty.
 */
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
  // Builds a framed template-2 unit. ApplVerID, SenderCompID and MessageType are not passed here,
  // yet they appear in the decoded text checked by PrintsEachUnitInTheChosenFormat.
  std::string Logon() {
    return fasttest::withLengthHeader(encoder_.encode(
        2, {{"MsgSeqNum", 1u}, {"SendingTime", 20261214101500123ull}, {"HeartBtInt", 30}, {"DefaultApplVerID", "9"}}));
  }
  std::string Logout(const char* text) {
    return fasttest::withLengthHeader(
        encoder_.encode(3, {{"MsgSeqNum", 7u}, {"SendingTime", 20261214101501000ull}, {"Text", text}}));
  }
  // Decodes the whole buffer with the fixture's registry and logger and returns only the text;
  // DecodeReply gives the same text plus the types.
  std::string Decoded(const std::string& bytes, const std::string& format) {
    return Decode(bytes.data(), bytes.size(), registry_, format, logger_);
  }

  // A message of template `id` with `fields`, alone in a reply, whose FIX type must be `type`.
  struct TypeCase {
    const char* what;
    QuickFAST::template_id_t id;
    fasttest::Fields fields;
    const char* type;
  };
  // Each case is encoded alone with an encoder on the given registry and decoded as JSON, so
  // msgTypes must hold exactly one entry. An empty string there means no type was found. log_ is
  // checked once, after all cases.
  void ExpectFixTypes(const QuickFAST::Codecs::TemplateRegistryPtr& registry, const std::vector<TypeCase>& cases) {
    fasttest::Encoder encoder(registry);
    for (const TypeCase& c : cases) {
      const std::string unit = fasttest::withLengthHeader(encoder.encode(c.id, c.fields));
      EXPECT_EQ(DecodeReply(unit.data(), unit.size(), registry, "json", logger_).msgTypes,
                std::vector<std::string>{c.type})
          << c.what;
    }
    EXPECT_EQ(log_.str(), "");
  }

  // Declaration order matters here, because members initialise in the order written: encoder_ is
  // built from registry_, and logger_ from log_.
  QuickFAST::Codecs::TemplateRegistryPtr registry_ = fasttest::loadTemplates();
  fasttest::Encoder encoder_{registry_};
  std::ostringstream log_;
  Log::Logger logger_{log_, false};
};

// The two units decode into one JSON array. Each message is a {"TemplateID"} object followed by
// its fields object, and messages are separated by ",\n". Quotes in Text are escaped in JSON but
// printed as they are in quickfast text, which ends each message with a newline.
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

// The inputs are nothing, two bytes, four zero bytes, and only the first four bytes of a framed
// Logon; none prints anything in either format.
TEST_F(MessageDecoderTest, ShortOrEmptyInputDecodesNothing) {
  const std::string logon = Logon();
  // Decoding errors appear on standard error, so capturing it checks that none of these inputs is
  // treated as one.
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
  // eofbit is set before Decode sees the stream, so Decode throws runtime_error without writing
  // anything to out.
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
  // Both units are encoded with a reset before each message, so they decode correctly only if the
  // decoder also starts each message fresh. Decoding the same bytes twice and getting equal text
  // shows that nothing carries over between calls.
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
  // The Logout's Text holds "[35]=A", yet its type stays "5". "ts-json" prints no text through
  // Decoded but still yields both types.
  const std::string bytes = Logon() + Logout("note [35]=A here");
  for (const char* format : {"json", "quickfast", "ts-json"}) {
    const DecodedReply reply = DecodeReply(bytes.data(), bytes.size(), registry_, format, logger_);
    EXPECT_EQ(reply.msgTypes, (std::vector<std::string>{"A", "5"})) << format;
    EXPECT_EQ(reply.text, Decoded(bytes, format)) << format;
  }
  // Expected types per template: ById gives "B" because id 35 beats the name MessageType at the
  // same level, and ByName gives "5". Untyped gives "" because its field has id 34 and another
  // name, and NotText gives "" because an integer with id 35 is not text.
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
  // An empty buffer yields an empty list, not a list holding one empty type.
  EXPECT_EQ(DecodeReply("", 0, registry, "json", logger_).msgTypes, std::vector<std::string>{});
  EXPECT_EQ(log_.str(), "");
}

// Below the top level the type is looked for in groups and in messages nested
// by a dynamic template reference, after the message's own fields, in order
// and each searched the same way; never in sequence entries.
TEST_F(MessageDecoderTest, FixTypeBelowTheTopLevel) {
  auto registry = fasttest::parseTemplates(R"(<templates>
    <template name="Header" id="1">
      <group name="Hdr"><string name="MsgType" id="35"/><uInt32 name="MsgSeqNum" id="34"/></group>
      <string name="Text" id="58"/></template>
    <template name="Envelope" id="2"><uInt32 name="Seq"/><templateRef/></template>
    <template name="Logout" id="3"><string name="MessageType" id="35"><constant value="5"/></string></template>
    <template name="InEntries" id="4"><sequence name="E"><string name="MessageType" id="35"/></sequence></template>
    <template name="OwnFirst" id="5">
      <group name="G"><string name="T" id="35"><constant value="5"/></string></group>
      <string name="MessageType" id="35"><constant value="A"/></string></template>
    <template name="IdFirst" id="6"><string name="MessageType"><constant value="5"/></string>
      <group name="G"><string name="T" id="35"><constant value="A"/></string></group></template>
    <template name="InOrder" id="7">
      <group name="G1"><group name="Inner"><string name="T" id="35"><constant value="1"/></string></group></group>
      <group name="G2"><string name="T" id="35"><constant value="2"/></string></group></template>
    <template name="Optional" id="8">
      <group name="G" presence="optional"><string name="T" id="35"><constant value="5"/></string></group></template>
  </templates>)");
  // OwnFirst shows that a top-level id 35 beats one in a group. IdFirst shows that an id 35 inside
  // a group beats the name MessageType at the top, so ids are searched through the groups before
  // names are tried. InOrder shows that G1, with its inner group, is searched fully before G2.
  const std::vector<TypeCase> cases = {
      {"type in a header group", 1, {{"Hdr", fasttest::Fields{{"MsgType", "5"}, {"MsgSeqNum", 9u}}}, {"Text", "x"}}, "5"},
      {"no Logout: 5X", 1, {{"Hdr", fasttest::Fields{{"MsgType", "5X"}, {"MsgSeqNum", 9u}}}, {"Text", "x"}}, "5X"},
      {"a Logout nested by a dynamic reference", 2, {{"Seq", 1u}, {"templateRef", fasttest::Nested{3, {}}}}, "5"},
      {"a nested header group", 2,
       {{"Seq", 1u}, {"templateRef", fasttest::Nested{1, {{"Hdr", fasttest::Fields{{"MsgType", "A"}, {"MsgSeqNum", 1u}}},
                                                          {"Text", ""}}}}},
       "A"},
      {"only in sequence entries", 4, {{"E", fasttest::Entries{{{"MessageType", "5"}}}}}, ""},
      {"the message's own field before its groups'", 5, {{"G", fasttest::Fields{}}}, "A"},
      {"an id 35 inside before a name at the top", 6, {{"G", fasttest::Fields{}}}, "A"},
      {"groups in order, each searched whole", 7,
       {{"G1", fasttest::Fields{{"Inner", fasttest::Fields{}}}}, {"G2", fasttest::Fields{}}}, "1"},
      {"an absent optional group", 8, {}, ""},
  };
  ExpectFixTypes(registry, cases);
}

// The type is a FIX value, text: an ascii or unicode string. A byte vector
// that carries the id 35 or the name is no message type, and the look-up goes
// on past it.
TEST_F(MessageDecoderTest, FixTypeIsAStringNotAByteVector) {
  auto registry = fasttest::parseTemplates(R"(<templates>
    <template name="Bytes" id="1"><byteVector name="B" id="35"/></template>
    <template name="BytesNamed" id="2"><byteVector name="MessageType"/></template>
    <template name="BytesThenString" id="3"><byteVector name="B" id="35"/>
      <group name="G"><string name="T" id="35"/></group></template>
    <template name="BytesThenName" id="4"><byteVector name="B" id="35"/><string name="MessageType"/></template>
    <template name="Unicode" id="5"><string name="T" id="35" charset="unicode"/></template>
  </templates>)");
  // Each byte vector is skipped without ending the search. In cases 3 and 4 the later string is
  // found, by id in a group or by name at the top, and a unicode string counts as text.
  const std::vector<TypeCase> cases = {
      {"a byte vector with the id", 1, {{"B", "5"}}, ""},
      {"a byte vector with the name", 2, {{"MessageType", "5"}}, ""},
      {"a string with the id after a byte vector with it", 3, {{"B", "5"}, {"G", fasttest::Fields{{"T", "A"}}}}, "A"},
      {"a string with the name after a byte vector with the id", 4, {{"B", "5"}, {"MessageType", "0"}}, "0"},
      {"a unicode string", 5, {{"T", "5"}}, "5"},
  };
  ExpectFixTypes(registry, cases);
}

// Bytes that do not decode are reported through the logger; what decoded
// before them is printed, and the text stays valid JSON.
TEST_F(MessageDecoderTest, UndecodableBytesAreLoggedAndTheTextStaysValid) {
  // A Logon followed by an eight-byte unit the decoder cannot finish. The error line goes to
  // standard error, yet the Logon's fields are still printed and the JSON array is still closed.
  const std::string bytes = Logon() + fasttest::withLengthHeader(std::string("\xc0\x7f\x7f\x7f\x7f\x7f\x7f\x7f", 8));
  testing::internal::CaptureStderr();
  const std::string json = Decoded(bytes, "json");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Decoding error: Unexpected end of data\n");
  EXPECT_TRUE(testsupport::IsValidJson(json)) << json;
  EXPECT_NE(json.find("\"MessageType\": \"A\""), std::string::npos) << json;
}

}  // namespace
