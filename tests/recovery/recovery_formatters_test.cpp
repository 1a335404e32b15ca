#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "recovery/fix_tags.h"
#include "recovery/message_formatter_rjson.h"
#include "recovery/message_formatter_rold.h"
#include "recovery/recovery_client.h"
#include "support/json_check.h"

namespace {

using messages::MsgFormatterRecoveryJson;
using messages::MsgFormatterRecoveryOld;

std::string Wire(std::string text) {
  for (char& c : text) {
    if (c == '|') c = cSOH;
  }
  return text;
}

// A Logout as the client sends it, optionally stamped.
fix_message_t SentLogout(const char* ts = nullptr) {
  fix_message_t message{{35, "5"}};
  ComposeFixMessage(Wire("|35=5"), message);
  if (ts) message.emplace_front(9999, ts);
  return message;
}

// Everything a formatter writes during its life, the closing part included.
template <typename Formatter, typename Fill>
std::string Printed(Fill fill) {
  std::ostringstream out;
  {
    Formatter formatter(out);
    fill(formatter);
  }
  return out.str();
}

TEST(RecoveryJsonFormatter, WithoutMessagesPrintsAnEmptyArray) {
  EXPECT_EQ(Printed<MsgFormatterRecoveryJson>([](auto&) {}), "[]");
}

TEST(RecoveryJsonFormatter, PrintsRequestsAndResponsesOnePerLine) {
  const std::string text = Printed<MsgFormatterRecoveryJson>([](auto& f) {
    auto logout = SentLogout("1700");
    f.format(logout);
    fix_message_t reply{{9999, "1701"}, {0, "[{\"TemplateID\": 2}, {\"MessageType\": \"5\"}]"}};
    f.format(reply);
    fix_message_t empty;
    f.format(empty);
  });
  EXPECT_EQ(text,
            "[{\"request\": {\"ts\": 1700, \"BeginString\": \"FIXT.1.1\", \"BodyLength\": 5, "
            "\"MessageType\": \"5\", \"CheckSum\": 246}},\n"
            "{\"response\": {\"ts\": 1701, \"msg\": [{\"TemplateID\": 2}, {\"MessageType\": \"5\"}]}},\n"
            "{\"response\": {}}]");
  EXPECT_TRUE(testsupport::IsValidJson(text)) << *testsupport::JsonError(text);
}

// Every message prints as valid JSON, whatever its texts hold.
TEST(RecoveryJsonFormatter, OutputIsValidJsonForAwkwardValues) {
  const struct {
    fix_message_t message;
    const char* expected;
  } cases[] = {
      // The checksum keeps three digits on the wire but is a number in JSON.
      {{{8, "FIXT.1.1"}, {9, "0"}, {10, "022"}},
       R"({"request": {"BeginString": "FIXT.1.1", "BodyLength": 0, "CheckSum": 22}})"},
      {{{8, "FIXT.1.1"}, {10, "000"}}, R"({"request": {"BeginString": "FIXT.1.1", "CheckSum": 0}})"},
      // Range texts go out as typed; what is not an integer prints as text.
      {{{8, "x"}, {1182, "12a"}, {1183, ""}, {9999, "-0042"}},
       R"({"request": {"BeginString": "x", "ApplBegSeqNum": "12a", "ApplEndSeqNum": "", "ts": -42}})"},
      {{{8, "x"}, {553, "us\"er\\"}, {554, "p\x01w\n"}},
       R"({"request": {"BeginString": "x", "Username": "us\"er\\", "Password": "p\u0001w\n"}})"},
      // Bytes that are no UTF-8 are escaped one by one; valid UTF-8 stays.
      {{{8, "x"}, {553, "caf\xe9 \xc3\xa9"}, {1182, "1\xff"}},
       R"({"request": {"BeginString": "x", "Username": "caf\u00e9 )" "\xc3\xa9"
       R"(", "ApplBegSeqNum": "1\u00ff"}})"},
      // A tag without a name prints under its number.
      {{{8, "x"}, {58, "text"}}, R"({"request": {"BeginString": "x", "58": "text"}})"},
      // A reply that decoded to nothing is an empty array.
      {{{9999, "5"}, {0, ""}}, R"({"response": {"ts": 5, "msg": []}})"},
  };
  for (const auto& c : cases) {
    const std::string text = Printed<MsgFormatterRecoveryJson>([&](auto& f) {
      fix_message_t copy = c.message;
      f.format(copy);
    });
    EXPECT_EQ(text, std::string("[") + c.expected + "]");
    EXPECT_TRUE(testsupport::IsValidJson(text)) << text;
  }
}

TEST(RecoveryOldFormatter, RequestAsWireTextReplyAsItsText) {
  const std::string text = Printed<MsgFormatterRecoveryOld>([](auto& f) {
    auto logout = SentLogout("1700");
    f.format(logout);
    fix_message_t reply{{9999, "1701"}, {0, "TemplateID=2 MessageType[35]=5\n"}};
    f.format(reply);
    fix_message_t noText{{9999, "1702"}};
    f.format(noText);
    auto plain = SentLogout();
    f.format(plain);
  });
  EXPECT_EQ(text, Wire("1700|8=FIXT.1.1|9=5|35=5|10=246|") + "TemplateID=2 MessageType[35]=5\n" +
                      Wire("8=FIXT.1.1|9=5|35=5|10=246|"));
}

}  // namespace
