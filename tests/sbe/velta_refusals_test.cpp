// Packets the codec refuses, with the exact error text, and the edges of the
// walk over an incremental packet.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sbe/sbe_coder.h"
#include "support/velta_fixtures.h"
#include "support/velta_packet_builder.h"

namespace {

using quarn_pandrel_velta::IncrementalPacket;
using quarn_pandrel_velta::SbeCoder;
using velta_test::PacketBuilder;

// Error texts are matched verbatim, codes included.
constexpr char kE100[] = "buffer too short [E100]";
constexpr char kE107[] = "buffer too short for flyweight [E107]";
constexpr char kE108[] = "buffer too short for next group index [E108]";

// Decodes and prints a copy of `bytes` in a heap block of exactly its size, so
// that the sanitizer run catches any read past the end.
std::string Outcome(const std::vector<char>& bytes) {
  const std::unique_ptr<char[]> exact(new char[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  // Any runtime_error from either decode or printing becomes the outcome; otherwise the result is
  // "ok".
  try {
    const auto packet = SbeCoder::decode(exact.get(), bytes.size());
    utils::TextBuffer text;
    quarn_pandrel_velta::AppendPacketJson(text, packet);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "ok";
}

// A SecurityDefinition root block of zeros but for valid enumeration bytes.
std::string DefinitionRoot() {
  // Offsets 58, 81, 85 and 86 hold SecurityAltIDSource, SecurityTradingStatus, MarketSegmentID and
  // TradingSessionID. They are set to '4', 17, 'D' and 1, all listed as known values. A zero
  // SecurityTradingStatus there is refused, as a later case shows.
  std::string root(326, '\0');
  root[58] = '4';
  root[81] = 17;
  root[85] = 'D';
  root[86] = 1;
  return root;
}

// Incremental headers carry sequence 1, sending time 2, transact time 3 and session 4. Snapshot
// headers carry sequence 1 and sending time 2.
PacketBuilder Inc() { return PacketBuilder::Incremental(1, 2, 3, 4); }
PacketBuilder Snap() { return PacketBuilder::Snapshot(1, 2); }

TEST(VeltaRefusals, TableOfBadPackets) {
  struct Case {
    const char* name;
    std::vector<char> bytes;
    std::string error;
  };
  // Byte 6 is the low byte of MsgFlags, so 0x08 marks the packet as incremental, yet 10 bytes
  // cannot hold either packet header.
  std::vector<char> tenIncremental(10, '\0');
  tenIncremental[6] = 0x08;
  // An incremental header is 28 bytes and a snapshot header is 16, so 27 bytes, or 16 + 7, fail at
  // a wrap with E107. A stated size past the datagram also gives E107. Entry cuts give E108: two
  // 36-byte entries need 72 bytes but 71 are given, and three 5-byte entries need 15 but 14 are
  // given. A block or variable-data length running past the end gives E100. A missing group
  // header, or a set lying outside the buffer, gives E107.
  const Case cases[] = {
      {"empty buffer", {}, kE107},
      {"10 bytes, incremental flag", tenIncremental, kE107},
      {"10 bytes, snapshot", std::vector<char>(10, '\0'), kE107},
      {"incremental of 27 bytes", [] { auto v = Inc().Build(); v.pop_back(); return v; }(), kE107},
      {"snapshot of 23 bytes", Snap().Bytes("1234567").Build(), kE107},
      {"unknown id 3, incremental", Inc().Header(3, 0).Build(), "Unknown message 3"},
      {"unknown id 3, snapshot", Snap().Header(3, 0).Build(), "Unknown message 3"},
      {"unknown id 65535, incremental", Inc().Header(65535, 0).Build(), "Unknown message 65535"},
      {"EmptyBook in a snapshot", Snap().EmptyBook(1).Build(), "Unknown message 4"},
      {"OrderBookSnapshot in an incremental", Inc().Header(17, 16).Zeros(16).Group(57, 0).Build(),
       "Unknown message 17"},
      {"SecurityDefinition in an incremental", Inc().Header(21, 0).Build(), "Unknown message 21"},
      {"Logon in an incremental", Inc().Logon().Build(), "Unknown message 1000"},
      {"Logout in an incremental", Inc().Logout().Build(), "Unknown message 1001"},
      {"MarketDataRequest in an incremental", Inc().MarketDataRequest(1, 2).Build(), "Unknown message 1002"},
      {"SecurityMassStatus in a snapshot", Snap().Header(19, 0).Group2(5, 0).Build(), "Unknown message 19"},
      {"message header cut, incremental", Inc().Bytes("1234567").Build(), kE107},
      {"stated size beyond the datagram", Inc().Heartbeat().MsgSize(100).Build(), kE107},
      {"OrderUpdate body cut", Inc().Header(15, 50).Zeros(49).Build(), kE100},
      {"OrderUpdate header claims more than the buffer", Inc().Header(15, 60).Zeros(55).Build(), kE100},
      {"BestPrices without its group header", Inc().Header(14, 0).Zeros(2).Build(), kE107},
      {"BestPrices entry cut", Inc().Header(14, 0).Group(36, 2).Zeros(36 + 35).Build(), kE108},
      {"SecurityMassStatus entry cut", Inc().Header(19, 0).Group2(5, 3).Zeros(14).Build(), kE108},
      {"DiscreteAuction text length cut", Inc().Header(24, 52).Zeros(52).Group(0, 1).U8(4).Build(), kE100},
      {"DiscreteAuction text past the end", Inc().Header(24, 52).Zeros(52).Group(0, 1).U16(5).Bytes("abcd").Build(),
       kE100},
      {"snapshot block beyond the buffer", Snap().Header(26, 48).Zeros(47).Build(), kE100},
      {"OrderBookSnapshot: buffer ends in the second entry",
       Snap().Header(17, 16).Zeros(16).Group(57, 2).Zeros(57).Zeros(56).Build(), kE108},
      {"SecurityDefinition without its groups", Snap().Header(21, 326).Bytes(DefinitionRoot()).Build(), kE107},
      {"SecurityDefinition description cut",
       Snap().Header(21, 326).Bytes(DefinitionRoot()).Group(33, 0).Group(37, 0).Group(33, 0).Group(35, 0).Group(16, 0)
           .U16(10).Bytes("abcdef").Build(),
       kE100},
      // The header's block length is where a snapshot message's groups begin.
      {"OrderBookSnapshot entries of 56 bytes: the entry type outside the buffer",
       Snap().Header(17, 16).Zeros(16).Group(56, 1).Zeros(56).Build(), kE100},
      {"OrderBookSnapshot entries of 40 bytes: a set outside the buffer",
       Snap().Header(17, 16).Zeros(16).Group(40, 1).Zeros(40).Build(), kE107},
  };
  // Outcome does not say whether decode or printing refused the packet, only the text.
  for (const auto& c : cases) {
    EXPECT_EQ(Outcome(c.bytes), c.error) << c.name;
  }
}

TEST(VeltaRefusals, EnumerationBytesTheSchemaDoesNotKnow) {
  // Builds a complete SecurityDefinition around the valid root with one byte overwritten, so only
  // that byte can cause a refusal.
  auto securityDefinition = [](std::size_t at, unsigned char byte) {
    auto b = Snap().Header(21, 326);
    std::string root = DefinitionRoot();
    root[at] = static_cast<char>(byte);
    b.Bytes(root).Group(33, 0).Group(37, 0).Group(33, 0).Group(35, 0).Group(16, 0).VarData("").VarData("");
    return b.Build();
  };
  auto tradingSession = [](std::size_t at, unsigned char byte) {
    // A 48-byte TradingSessionStatus body whose enum bytes at 16, 21, 22 and 23 hold Day, Halted,
    // 'D' and TradingResumes; one of them is then overwritten.
    std::string body(48, '\0');
    body[16] = 1;
    body[21] = 1;
    body[22] = 'D';
    body[23] = 0;
    body[at] = static_cast<char>(byte);
    return Inc().Header(26, 48).Bytes(body).Build();
  };
  struct Case {
    const char* name;
    std::vector<char> bytes;
    const char* enumName;
  };
  const Case cases[] = {
      {"MDUpdateAction 3", Inc().OrderUpdate({.action = 3}).Build(), "MDUpdateAction"},
      {"MDEntryType j", Inc().OrderUpdate({.entryType = 'j'}).Build(), "MDEntryType"},
      {"MDEntryType of an execution", Inc().OrderExecution({.entryType = '2'}).Build(), "MDEntryType"},
      {"MDEntryType of a snapshot entry",
       Snap().Header(17, 16).Zeros(16).Group(57, 1).Zeros(56).Char('x').Build(), "MDEntryType"},
      {"SecurityTradingStatus 120", Inc().Header(9, 70).Zeros(29).U8(120).Zeros(40).Build(),
       "SecurityTradingStatus"},
      {"SecurityTradingStatus of a mass status entry", Inc().Header(19, 0).Group2(5, 1).I32(1).U8(1).Build(),
       "SecurityTradingStatus"},
      {"TradingSessionID 2", tradingSession(16, 2), "TradingSessionID"},
      {"TradSesStatus 5", tradingSession(21, 5), "TradSesStatus"},
      {"MarketSegmentID E", tradingSession(22, 'E'), "MarketSegmentID"},
      {"TradSesEvent 2", tradingSession(23, 2), "TradSesEvent"},
      {"HaltType 9", Inc().Header(22, 38).Zeros(8).U8(9).Zeros(20).U8(17).Zeros(8).Build(), "HaltType"},
      {"SecurityGroupStatus SecurityTradingStatus 1", Inc().Header(22, 38).Zeros(29).U8(1).Zeros(8).Build(),
       "SecurityTradingStatus"},
      {"SecurityAltIDSource 5", securityDefinition(58, '5'), "SecurityAltIDSource"},
      {"definition SecurityTradingStatus 0", securityDefinition(81, 0), "SecurityTradingStatus"},
      {"definition MarketSegmentID d", securityDefinition(85, 'd'), "MarketSegmentID"},
      {"definition TradingSessionID 4", securityDefinition(86, 4), "TradingSessionID"},
      {"NegativePrices 2", securityDefinition(245, 2), "NegativePrices"},
  };
  // The well-formed variants of the builders print.
  EXPECT_EQ(Outcome(securityDefinition(245, 0)), "ok");
  // Writing 0 at offsets 245 and 23 gives NotEligible and TradingResumes, so these two packets
  // print.
  EXPECT_EQ(Outcome(tradingSession(23, 0)), "ok");
  for (const auto& c : cases) {
    // Decoding accepts the packet; the byte is refused when it is printed.
    EXPECT_NO_THROW(SbeCoder::decode(c.bytes.data(), c.bytes.size())) << c.name;
    // The message names the enum rather than the message type, so cases that differ only in the
    // carrying message expect the same text.
    EXPECT_EQ(Outcome(c.bytes), std::string("unknown value for enum ") + c.enumName + " [E103]") << c.name;
  }
}

TEST(VeltaRefusals, HundredMessagesFitTheHundredAndFirstDoesNot) {
  auto hundred = Inc();
  // The limit is 100 messages: all 100 SequenceReset messages are accepted, while the extra
  // Heartbeat makes the packet fail with this exact text.
  for (int i = 0; i < 100; ++i) hundred.SequenceReset(i);
  const auto ok = hundred.Build();
  const auto packet = SbeCoder::decode(ok.data(), ok.size());
  EXPECT_EQ(std::get<IncrementalPacket>(packet).MessagesCount(), 100u);
  const auto tooMany = hundred.Heartbeat().Build();
  EXPECT_EQ(Outcome(tooMany), "Exceeded max sbe messages 100in packet");
}

TEST(VeltaRefusals, AFailingMessageDropsTheWholePacketText) {
  // Action 7 is not an MDUpdateAction value, and decode still accepts the packet. The stream print
  // throws with nothing in the stream, so the first two messages leave no partial text.
  const auto bytes = Inc().OrderUpdate({}).OrderUpdate({}).OrderUpdate({.action = 7}).Build();
  const auto packet = SbeCoder::decode(bytes.data(), bytes.size());
  std::ostringstream stream;
  EXPECT_THROW(stream << packet, std::runtime_error);
  EXPECT_EQ(stream.str(), "");
}

TEST(VeltaWalk, StatedSizeDecidesWhereTheWalkStops) {
  // 28 or less: no messages, whatever follows.
  for (std::uint16_t stated : {0, 16, 28}) {
    // The walk starts after the 28-byte incremental header and only enters a message that begins
    // before the stated size. With 0, 16 or 28, the unknown id 3 is never read, and the stated
    // value is still printed as given.
    const auto bytes = Inc().Header(3, 0).MsgSize(stated).Build();
    const auto packet = SbeCoder::decode(bytes.data(), bytes.size());
    EXPECT_EQ(std::get<IncrementalPacket>(packet).MessagesCount(), 0u);
    utils::TextBuffer text;
    quarn_pandrel_velta::AppendPacketJson(text, packet);
    EXPECT_EQ(text.str(), "{\"MsgSeqNum\": 1, \"MsgSize\": " + std::to_string(stated) +
                              ", \"MsgFlags\": \"0x8\", \"SendingTime\": 2}, "
                              "{\"TransactTime\": 3, \"ExchangeTradingSessionID\": 4}");
  }
  // Bytes after the stated size are ignored; a message that begins before it
  // is decoded whole.
  auto b = Inc().OrderUpdate({});
  // This is the size of the packet holding one OrderUpdate. The id-3 header appended next lies
  // past the stated size, so no Unknown message error arises.
  const auto stated = static_cast<std::uint16_t>(b.Size());
  const auto trailing = b.Header(3, 0).MsgSize(stated).Build();
  EXPECT_EQ(Outcome(trailing), "ok");
  // Stated size 29 is one byte past the header, yet the OrderUpdate starting at 28 is decoded
  // whole.
  const auto beginsBefore = Inc().OrderUpdate({}).MsgSize(29).Build();
  const auto packet = SbeCoder::decode(beginsBefore.data(), beginsBefore.size());
  EXPECT_EQ(std::get<IncrementalPacket>(packet).MessagesCount(), 1u);
}

TEST(VeltaWalk, TheWalkAdvancesBySchemaLengthsWhateverTheHeaderSays) {
  // An OrderUpdate whose header says 60: stored with 60, next header 50 on.
  const auto bytes = Inc().Header(15, 60).Zeros(50).SequenceReset(5).Build();
  const auto packet = SbeCoder::decode(bytes.data(), bytes.size());
  const auto& inc = std::get<IncrementalPacket>(packet);
  ASSERT_EQ(inc.MessagesCount(), 2u);
  EXPECT_EQ(std::get<quarn_pandrel_velta::OrderUpdate>(inc.GetMessage(0).second).actingBlockLength(), 60u);
  EXPECT_EQ(std::get<quarn_pandrel_velta::SequenceReset>(inc.GetMessage(1).second).newSeqNo(), 5u);

  // A TradingSessionStatus whose header says 50: the next header is 48 on.
  std::string body(48, '\0');
  body[16] = 1;
  body[21] = 2;
  body[22] = 'D';
  // The header says 50, but the schema's 48 decides where the Heartbeat header is found.
  const auto tss = Inc().Header(26, 50).Bytes(body).Heartbeat().Build();
  const auto p2 = SbeCoder::decode(tss.data(), tss.size());
  EXPECT_EQ(std::get<IncrementalPacket>(p2).MessagesCount(), 2u);
  EXPECT_EQ(Outcome(tss), "ok");

  // A SecurityMassStatus of 300 entries of 5 bytes is 1504 bytes long.
  auto mass = Inc().Header(19, 0).Group2(5, 300);
  for (int i = 0; i < 300; ++i) mass.I32(i).U8(17);
  const auto massBytes = mass.Heartbeat().Build();
  const auto p3 = SbeCoder::decode(massBytes.data(), massBytes.size());
  EXPECT_EQ(std::get<IncrementalPacket>(p3).MessagesCount(), 2u);
  auto massStatus = std::get<quarn_pandrel_velta::SecurityMassStatus>(std::get<IncrementalPacket>(p3).GetMessage(0).second);
  EXPECT_EQ(massStatus.decodeLength(), 1504u);
}

TEST(VeltaWalk, SnapshotIgnoresBytesAfterItsMessage) {
  // MsgSize 3 is smaller than the header itself, yet the snapshot's single message decodes and the
  // trailing bytes are ignored.
  const auto bytes = Snap().SequenceReset(3).Bytes("trailing garbage").MsgSize(3).Build();
  EXPECT_EQ(Outcome(bytes), "ok");
}

}  // namespace
