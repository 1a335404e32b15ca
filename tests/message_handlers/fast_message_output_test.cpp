// The output formatters on decoded FAST messages: the JSON form of the
// decoded output and the plain text form.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "fast/messages/message.h"
#include "message_handlers/message_formatter_qfast.h"
#include "message_handlers/msg_formatter_json.h"
#include "receivers/msg_exdata_buffer.h"
#include "support/fast_test_encoder.h"
#include "support/json_check.h"

namespace {

using QuickFAST::Decimal;
using QuickFAST::Messages::Field;
using QuickFAST::Messages::FieldIdentity;
using QuickFAST::Messages::FieldSet;
using QuickFAST::Messages::Message;
using QuickFAST::Messages::Sequence;

std::shared_ptr<const FieldIdentity> Id(const char* name, const char* id = "") {
  return std::make_shared<const FieldIdentity>(name, "", id);
}

// Everything one JSON formatter writes for `messages`, the closing "]" included.
template <typename... Messages>
std::string Json(const Messages&... messages) {
  std::ostringstream out;
  {
    messages::MsgFormatterJSON formatter(out);
    (formatter.format(messages), ...);
  }
  return out.str();
}

TEST(FastMessageJson, PlainFieldsPrintAsOneObject) {
  Message m;
  m.addField(Id("I32"), Field::createInt32(-5));
  m.addField(Id("U32"), Field::createUInt32(4000000000u));
  m.addField(Id("I64"), Field::createInt64(-9000000000LL));
  m.addField(Id("U64"), Field::createUInt64(18446744073709551615ull));
  m.addField(Id("Exp"), Field::createExponent(-2));
  m.addField(Id("Man"), Field::createMantissa(12345));
  m.addField(Id("Len"), Field::createLength(3));
  m.addField(Id("Px"), Field::createDecimal(Decimal(12345, -2)));
  m.addField(Id("Small"), Field::createDecimal(Decimal(-5, -3)));
  m.addField(Id("Ascii"), Field::createAscii("say \"hi\"\\ \t"));
  m.addField(Id("Utf8"), Field::createUtf8("caf\xc3\xa9"));
  const std::string text = Json(m);
  EXPECT_EQ(text,
            "[{\"I32\": -5, \"U32\": 4000000000, \"I64\": -9000000000, \"U64\": 18446744073709551615, "
            "\"Exp\": -2, \"Man\": 12345, \"Len\": 3, \"Px\": 123.45, \"Small\": -0.005, "
            "\"Ascii\": \"say \\\"hi\\\"\\\\ \\t\", \"Utf8\": \"caf\xc3\xa9\"}]");
  EXPECT_TRUE(testsupport::IsValidJson(text)) << text;
}

// Groups are named members, byte vectors escaped strings, and a type without
// a JSON form still gives a string: the output always parses.
TEST(FastMessageJson, GroupsSequencesAndBytesStayValidJson) {
  auto entry = std::make_shared<FieldSet>();
  entry->addField(Id("MDEntryType"), Field::createAscii("0"));
  entry->addField(Id("MDEntryPx"), Field::createDecimal(Decimal(-7, 2)));
  auto entries = std::make_shared<Sequence>(Id("NoMDEntries", "268"));
  entries->addEntry(entry);
  entries->addEntry(entry);
  auto empty = std::make_shared<Sequence>(Id("NoOther"));
  auto limits = std::make_shared<FieldSet>();
  limits->addField(Id("HighLimitPx"), Field::createDecimal(Decimal(1, 0)));

  Message m;
  m.addField(Id("MessageType"), Field::createAscii("X"));
  m.addField(Id("MDEntries"), Field::createSequence(entries));
  m.addField(Id("Other"), Field::createSequence(empty));
  m.addField(Id("Limits"), Field::createGroup(limits));
  m.addField(Id("RawData"), Field::createByteVector(std::string("a\0\"\x01\xff", 5)));
  m.addField(Id("Bits"), Field::createBitMap("\x01"));
  const std::string text = Json(m);
  EXPECT_EQ(text,
            "[{\"MessageType\": \"X\", \"NoMDEntries\": 2, \"MDEntries\": [{\"MDEntryType\": \"0\", \"MDEntryPx\": -700}, "
            "{\"MDEntryType\": \"0\", \"MDEntryPx\": -700}], \"NoOther\": 0, \"Other\": [], "
            "\"Limits\": {\"HighLimitPx\": 1}, \"RawData\": \"a\\u0000\\\"\\u0001\\u00ff\", "
            "\"Bits\": \"unknown field type\"}]");
  EXPECT_TRUE(testsupport::IsValidJson(text)) << text;
}

// The output is UTF-8 whatever the feed sends: byte vectors escape every byte
// of 0x80 and above, texts keep valid UTF-8 and escape the bytes of invalid
// sequences, and so do names from a templates file that is not UTF-8.
TEST(FastMessageJson, OutputIsValidUtf8) {
  struct Case {
    const char* what;
    Field field;
    const char* name;
    std::string member;
  } cases[] = {
      {"bytes", Field::createByteVector("\xc3\xa9\x80\x7f"), "B", "\"B\": \"\\u00c3\\u00a9\\u0080\x7f\""},
      {"utf8", Field::createUtf8("\xd0\x96\xe2\x82\xac"), "U", "\"U\": \"\xd0\x96\xe2\x82\xac\""},
      {"latin-1", Field::createUtf8("caf\xe9"), "U", "\"U\": \"caf\\u00e9\""},
      {"cut", Field::createUtf8("\xe2\x82\"x"), "U", "\"U\": \"\\u00e2\\u0082\\\"x\""},
      {"ascii", Field::createAscii("a\x01"), "A", "\"A\": \"a\\u0001\""},
      {"name", Field::createUInt32(1), "Pr\xe9is", "\"Pr\\u00e9is\": 1"},
  };
  for (const auto& c : cases) {
    Message m;
    m.addField(Id(c.name), c.field);
    const std::string text = Json(m);
    EXPECT_EQ(text, "[{" + c.member + "}]") << c.what;
  }
}

// The same array and line rules as for packets: "[" before the first item, a
// new line before each later one, an extra-data object opening its line.
TEST(FastMessageJson, MessagesShareTheArrayWithExtraData) {
  Message a, b;
  a.addField(Id("A"), Field::createUInt32(1));
  b.addField(Id("B"), Field::createUInt32(2));
  receivers::MsgExDataBuffer buffer;
  std::ostringstream out;
  {
    messages::MsgFormatterJSON formatter(out);
    buffer.push_back("TemplateID", uint64_t{5});
    buffer.push_back("ts_diff", -1500);
    formatter.format(buffer);
    formatter.format(a);
    formatter.format(b);
    formatter.format(Message());
  }
  EXPECT_EQ(out.str(), "[{\"TemplateID\": 5, \"ts_diff\": -1500}, {\"A\": 1},\n{\"B\": 2},\n{}]");
  EXPECT_TRUE(testsupport::IsValidJson(out.str())) << out.str();
  EXPECT_TRUE(buffer.empty());
}

TEST(FastMessageText, ExtraDataAsKeyValuePairsThenTheMessage) {
  std::ostringstream out;
  messages::MsgFormatterQFast formatter(out);
  receivers::MsgExDataBuffer buffer;
  formatter.format(buffer);
  EXPECT_EQ(out.str(), "");
  buffer.push_back("ts", uint64_t{17});
  buffer.push_back("TemplateID", uint64_t{5});
  buffer.push_back("ip_src", std::string("10.1.2.3"));
  buffer.push_back("ts_diff", -3);
  formatter.format(buffer);
  EXPECT_EQ(out.str(), "17 TemplateID=5 ip_src=10.1.2.3 ts_diff=-3 ");
  EXPECT_TRUE(buffer.empty());

  auto registry = fasttest::loadTemplates();
  fasttest::Encoder encoder(registry);
  formatter.format(encoder.toMessage(3, {{"MsgSeqNum", 7u}, {"SendingTime", 20261214101501000ull}}));
  EXPECT_EQ(out.str(),
            "17 TemplateID=5 ip_src=10.1.2.3 ts_diff=-3  Type: Logout MessageType[35]=5 ApplVerID[1128]=9 "
            "SenderCompID[49]=TIDE MsgSeqNum[34]=7 SendingTime[52]=20261214101501000\n");
}

}  // namespace
