// Every message type in every packet kind that accepts it, decoded and printed
// to the exact JSON text; refused with "Unknown message <id>" by the other kind.

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sbe/sbe_coder.h"
#include "support/json_check.h"
#include "support/velta_fixtures.h"
#include "support/velta_packet_builder.h"

namespace {

using quarn_pandrel_velta::SbeCoder;
using velta_test::MessageCases;
using velta_test::PacketBuilder;

// Decodes the bytes and prints them twice, once through AppendPacketJson and once through
// operator<<. Both texts must match, and the text must parse as JSON once wrapped in brackets.
// Decode or print errors propagate to the caller.
std::string Print(const std::vector<char>& bytes) {
  const auto packet = SbeCoder::decode(bytes.data(), bytes.size());
  utils::TextBuffer fast;
  quarn_pandrel_velta::AppendPacketJson(fast, packet);
  std::ostringstream stream;
  stream << packet;
  EXPECT_EQ(stream.str(), fast.str()) << "the stream and buffer printers differ";
  // The output file wraps the packet's objects in an array: that must parse.
  EXPECT_EQ(testsupport::JsonError("[" + fast.str() + "]"), std::nullopt) << fast.str();
  return fast.str();
}

// Returns the runtime_error text thrown from Print, or "no error".
std::string ErrorOf(const std::vector<char>& bytes) {
  try {
    Print(bytes);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

// Writes the case's message alone into a bare builder. It then reads the template id as a
// little-endian 16-bit value from bytes 2 and 3 of the message header.
std::uint16_t TemplateIdOf(const velta_test::MessageCase& c) {
  PacketBuilder b;
  c.write(b);
  const auto bytes = b.Build();
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2]) |
                                    static_cast<unsigned char>(bytes[3]) << 8);
}

TEST(VeltaMessages, EachMessageInAnIncrementalPacket) {
  for (const auto& c : MessageCases()) {
    auto builder = velta_test::IncrementalPacketBuilder();
    c.write(builder);
    const auto bytes = builder.Build();
    // A case flagged for this packet kind must print after the packet prefix. Otherwise the codec
    // refuses it, naming the template id.
    if (c.incremental) {
      EXPECT_EQ(Print(bytes), velta_test::IncrementalPrefix(bytes.size()) + ", " + c.json) << c.name;
    } else {
      EXPECT_EQ(ErrorOf(bytes), "Unknown message " + std::to_string(TemplateIdOf(c))) << c.name;
    }
  }
}

TEST(VeltaMessages, EachMessageInASnapshotPacket) {
  for (const auto& c : MessageCases()) {
    auto builder = velta_test::SnapshotPacketBuilder();
    c.write(builder);
    const auto bytes = builder.Build();
    if (c.snapshot) {
      EXPECT_EQ(Print(bytes), velta_test::SnapshotPrefix(bytes.size()) + ", " + c.json) << c.name;
    } else {
      EXPECT_EQ(ErrorOf(bytes), "Unknown message " + std::to_string(TemplateIdOf(c))) << c.name;
    }
  }
}

// All incremental messages back to back in one packet: each is found where the
// schema lengths of the ones before it put it.
TEST(VeltaMessages, AllIncrementalMessagesInOnePacket) {
  // Only the incremental cases are appended, in order and counted, so the total can be checked
  // against MessagesCount as well as against the printed text.
  auto builder = velta_test::IncrementalPacketBuilder();
  std::string expected;
  std::size_t count = 0;
  for (const auto& c : MessageCases()) {
    if (!c.incremental) continue;
    c.write(builder);
    expected += ", " + c.json;
    ++count;
  }
  const auto bytes = builder.Build();
  const auto packet = SbeCoder::decode(bytes.data(), bytes.size());
  EXPECT_EQ(std::get<quarn_pandrel_velta::IncrementalPacket>(packet).MessagesCount(), count);
  EXPECT_EQ(Print(bytes), velta_test::IncrementalPrefix(bytes.size()) + expected);
}

TEST(VeltaMessages, HeartbeatPrintsTheSameInBothKinds) {
  const auto inc = velta_test::IncrementalPacketBuilder().Heartbeat().Build();
  const auto snap = velta_test::SnapshotPacketBuilder().Heartbeat().Build();
  const std::string object = R"({"Name": "Heartbeat", "sbeTemplateId": 1})";
  // Only the tail is compared because the packet headers differ between the two kinds.
  EXPECT_TRUE(Print(inc).ends_with(object));
  EXPECT_TRUE(Print(snap).ends_with(object));
}

TEST(VeltaMessages, SbeTemplateIdIsTheClassConstantNotTheHeaderField) {
  // A header that says schema 0, version 3 decodes like 19780 and 8.
  const auto bytes = velta_test::SnapshotPacketBuilder().Header(2, 4, 0, 3).U32(9).Build();
  EXPECT_EQ(Print(bytes), velta_test::SnapshotPrefix(bytes.size()) +
                              R"(, {"blockLength": 4, "templateId": 2, "schemaId": 0, "version": 3}, )"
                              R"({"Name": "SequenceReset", "sbeTemplateId": 2, "NewSeqNo": 9})");
}

TEST(VeltaMessages, PacketHeaderFlagsPrintInHexThenDecimalAgain) {
  struct Case {
    std::uint16_t flags;
    const char* text;
  } cases[] = {{0x0008, "0x8"}, {0x0018, "0x18"}, {0x00ff, "0xff"}, {0xfff8, "0xfff8"}};
  for (const auto& c : cases) {
    // The arguments are sequence number 10, sending time 20, transact time 30 and session id 40.
    // Each flags value includes bit 0x0008, so every packet is decoded as incremental and shows
    // the extra header.
    const auto bytes = velta_test::PacketBuilder::Incremental(10, 20, 30, 40, c.flags).Build();
    const std::string text = Print(bytes);
    EXPECT_NE(text.find(std::string("\"MsgFlags\": \"") + c.text + "\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"SendingTime\": 20}, {\"TransactTime\": 30, \"ExchangeTradingSessionID\": 40}"),
              std::string::npos)
        << text;
  }
  // 0x0010 is a snapshot packet: only bit 0x0008 counts.
  const auto snap = velta_test::PacketBuilder::Snapshot(1, 2, 0x0010).Heartbeat().Build();
  // MsgSize 24 is the 16-byte snapshot header plus the 8-byte header of a Heartbeat with an empty
  // block.
  EXPECT_EQ(Print(snap), R"({"MsgSeqNum": 1, "MsgSize": 24, "MsgFlags": "0x10", "SendingTime": 2}, )" +
                             velta_test::HeaderJson(0, 1) + R"({"Name": "Heartbeat", "sbeTemplateId": 1})");
}

}  // namespace
