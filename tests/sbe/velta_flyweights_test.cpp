// The flyweight interface the codec classes share: wrapping checks, groups,
// variable-length data, text fields, enumerations and sets.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "sbe_messages/quarn_pandrel_velta/velta_messages.h"
#include "support/velta_packet_builder.h"

namespace {

namespace qpv = quarn_pandrel_velta;
using velta_test::PacketBuilder;

// Runs the callable and returns the text of any std::runtime_error it throws, or "no error" when
// it returns normally. The tests compare that text exactly, error code included, and exceptions of
// other types still escape to the test.
std::string ErrorOf(auto&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(VeltaFlyweights, CompositeWrapNeedsItsWholeLength) {
  std::vector<char> buf(20);
  // Each wrap needs its offset plus its encoded length to fit in the buffer. Here 13 + 8 = 21
  // exceeds the 20 bytes, while 12 + 8 = 20 ends exactly at the end and is accepted.
  EXPECT_EQ(ErrorOf([&] { qpv::MessageHeader(buf.data(), 13, buf.size(), 8); }),
            "buffer too short for flyweight [E107]");
  EXPECT_EQ(ErrorOf([&] { qpv::MessageHeader(buf.data(), 12, buf.size(), 8); }), "no error");
  // Refused at offsets 18 and 17 of 20, so GroupSize needs more than 2 bytes and GroupSize2 more
  // than 3.
  EXPECT_EQ(ErrorOf([&] { qpv::GroupSize(buf.data(), 18, buf.size(), 8); }),
            "buffer too short for flyweight [E107]");
  EXPECT_EQ(ErrorOf([&] { qpv::GroupSize2(buf.data(), 17, buf.size(), 8); }),
            "buffer too short for flyweight [E107]");
  // The set is read as 8 bytes, so offset 13 leaves only 7.
  EXPECT_EQ(ErrorOf([&] { qpv::MDFlagsSet(buf.data(), 13, buf.size(), 8); }),
            "buffer too short for flyweight [E107]");
  EXPECT_EQ(qpv::MessageHeader::encodedLength(), 8u);
  EXPECT_EQ(qpv::Decimal2NULL::exponent(), -2);
  EXPECT_EQ(qpv::Decimal5::exponent(), -5);
}

TEST(VeltaFlyweights, MessageWrapAndPosition) {
  std::vector<char> body(50);
  qpv::OrderUpdate m;
  // The arguments are buffer, offset, block length, the 8 passed to every wrap here, and buffer
  // length. Offset 1 plus a 50-byte block reaches 51, past the 50-byte buffer, so the wrap fails
  // with E100.
  EXPECT_EQ(ErrorOf([&] { m.wrapForDecode(body.data(), 1, 50, 8, body.size()); }), "buffer too short [E100]");
  m.wrapForDecode(body.data(), 0, 50, 8, body.size());  // ends exactly at the end
  // After the wrap, the position sits at offset plus block length, which is where groups or
  // variable data would begin. Moving it past the buffer end is refused.
  EXPECT_EQ(m.sbePosition(), 50u);
  EXPECT_EQ(ErrorOf([&] { m.sbePosition(51); }), "buffer too short [E100]");
  EXPECT_EQ(m.decodeLength(), 50u);
  // 58 is the 50-byte root block plus the 8-byte message header.
  EXPECT_EQ(qpv::OrderUpdate::sbeBlockAndHeaderLength(), 58u);
  EXPECT_EQ(qpv::OrderUpdate::mDEntryPxEncodingOffset(), 8u);
  EXPECT_EQ(qpv::OrderUpdate::rptSeqNullValue(), std::numeric_limits<std::uint32_t>::max());
  // Setters return the flyweight so they chain. Delete is stored as raw byte 2, and the enum
  // getter maps it back.
  m.mDEntryID(-5).rptSeq(9).mDUpdateAction(qpv::MDUpdateAction::Delete);
  EXPECT_EQ(m.mDEntryID(), -5);
  EXPECT_EQ(m.rptSeq(), 9u);
  EXPECT_EQ(m.mDUpdateActionRaw(), 2);
  EXPECT_EQ(m.mDUpdateAction(), qpv::MDUpdateAction::Delete);
  // A shorter acting block: a field past the end of the buffer is refused.
  std::vector<char> short_(10);
  // With a 10-byte buffer, a primitive read past the end fails with E100. The price composite at
  // offset 8 instead fails at its own wrap with E107, so the error code depends on the field's
  // kind.
  qpv::OrderUpdate s(short_.data(), 0, 10, 8, short_.size());
  EXPECT_EQ(ErrorOf([&] { (void)s.rptSeq(); }), "buffer too short [E100]");
  EXPECT_EQ(ErrorOf([&] { (void)s.mDEntryPx(); }), "buffer too short for flyweight [E107]");
}

TEST(VeltaFlyweights, GroupsShareTheMessagePosition) {
  // Each entry is written as 40 bytes (four I64, an I32 and a U32) under a group header stating
  // block length 40 and count 2.
  const auto bytes = PacketBuilder()
                         .Group(40, 2)
                         .I64(1).I64(2).I64(3).I64(4).I32(5).U32(0)
                         .I64(6).I64(7).I64(8).I64(9).I32(10).U32(0)
                         .Build();
  std::vector<char> buf(bytes);
  // Block length 0 puts the group header at offset 0.
  qpv::BestPrices m(buf.data(), 0, 0, 8, buf.size());
  auto group = m.noMDEntries();
  EXPECT_EQ(group.count(), 2u);
  EXPECT_EQ(qpv::BestPrices::NoMDEntries::sbeBlockLength(), 36u);
  // The schema entry is 36 bytes, but iteration steps by the header's 40. The trailing U32 of each
  // entry is therefore skipped, and securityID is read as 5 and 10.
  EXPECT_EQ(group.actingBlockLength(), 40u);
  std::vector<std::int32_t> ids;
  group.forEach([&](auto& e) { ids.push_back(e.securityID()); });
  EXPECT_EQ(ids, (std::vector<std::int32_t>{5, 10}));
  // A 3-byte group header plus 2 × 40 entries gives 83. The group advances the message's own
  // position, so position, encoded length and decode length all agree.
  EXPECT_EQ(m.sbePosition(), 83u);
  EXPECT_EQ(m.encodedLength(), 83u);
  EXPECT_EQ(m.decodeLength(), 83u);
}

TEST(VeltaFlyweights, EmptyGroupsStillTakeTheirHeaders) {
  const auto bytes = PacketBuilder().Group(0, 0).Group(0, 0).Build();
  std::vector<char> buf(bytes);
  qpv::DiscreteAuction m(buf.data(), 0, 0, 8, buf.size());
  // Reading an empty group still consumes its 3-byte header, leaving the position at 3.
  EXPECT_EQ(m.noUnderlyings().count(), 0u);
  EXPECT_EQ(m.sbePosition(), 3u);
  EXPECT_FALSE(m.noUnderlyings().hasNext());  // the next group starts right behind
  // Each group accessor call reads a header at the current position. This second call therefore
  // consumed the second empty header and moved the position to 6.
  EXPECT_EQ(m.sbePosition(), 6u);
}

TEST(VeltaFlyweights, VariableLengthData) {
  const auto bytes = PacketBuilder().Group(33, 0).Group(37, 0).Group(33, 0).Group(35, 0).Group(16, 0)
                         .VarData("a\"b").VarData("").Build();
  // A 326-byte zero root block precedes five empty group headers and two variable-data fields, one
  // of three bytes and one empty.
  std::vector<char> root(326);
  root.insert(root.end(), bytes.begin(), bytes.end());
  qpv::SecurityDefinition m(root.data(), 0, 326, 8, root.size());
  // skip() walks every group and both data fields, ending exactly at the buffer end.
  m.skip();
  EXPECT_EQ(m.sbePosition(), root.size());
  EXPECT_EQ(m.decodeLength(), root.size());
  qpv::SecurityDefinition again(root.data(), 0, 326, 8, root.size());
  // Variable data follows the groups. Each group must be passed in schema order before the
  // description can be read from the shared position.
  again.noMDFeedTypes().skip();
  again.noUnderlyings().skip();
  again.noLegs().skip();
  again.noInstrAttrib().skip();
  again.noEvents().skip();
  EXPECT_EQ(again.securityDescLength(), 3u);
  // The JSON form escapes the embedded quote with a backslash.
  EXPECT_EQ(again.getSecurityDescAsJsonEscapedString(), "a\\\"b");
  EXPECT_EQ(again.quotationListLength(), 0u);
  // Skipping the empty list returns its length 0 and moves past its length prefix to the end of
  // the buffer.
  EXPECT_EQ(again.skipQuotationList(), 0u);
  EXPECT_EQ(again.sbePosition(), root.size());
  // The position now rests at the buffer end, so reading the list again finds no length prefix
  // there and fails.
  EXPECT_EQ(ErrorOf([&] { again.getQuotationListAsString(); }), "buffer too short [E100]");
}

TEST(VeltaFlyweights, FixedCharacterArrays) {
  std::vector<char> buf(256 + 70);
  // Wrapped with block length 256, the text field spans all 256 characters of the block.
  qpv::Logout logout(buf.data(), 0, 256, 8, buf.size());
  EXPECT_EQ(qpv::Logout::textLength(), 256u);
  logout.putText("Bye \"ok\"\x01");
  EXPECT_EQ(logout.getTextAsString(), "Bye \"ok\"\x01");
  EXPECT_EQ(logout.getTextAsJsonEscapedString(), "Bye \\\"ok\\\"\\u0001");
  qpv::SecurityStatus status(buf.data(), 0, 70, 8, buf.size());
  // The symbol is 25 characters starting at byte 4 of the block.
  std::memset(buf.data() + 4, 'Z', 25);
  EXPECT_EQ(status.getSymbolAsString(), std::string(25, 'Z'));
  buf[4 + 3] = '\0';
  // A NUL inside the array ends the string form early, yet symbol(4) still reads by index past
  // that NUL. Index 25 is one beyond the array and throws E104.
  EXPECT_EQ(status.getSymbolAsString(), "ZZZ");
  EXPECT_EQ(status.symbol(4), 'Z');
  EXPECT_EQ(ErrorOf([&] { status.symbol(25); }), "index out of range for symbol [E104]");
  buf[4] = '\0';
  // A NUL in the first position yields an empty string.
  EXPECT_EQ(status.getSymbolAsJsonEscapedString(), "");
  EXPECT_EQ(qpv::SecurityStatus::securityIDSourceEncodingLength(), 0u);
}

TEST(VeltaEnumerations, EveryValueHasItsNameAndUnknownBytesAreRefused) {
  struct Case {
    const char* name;
    std::string (*lookup)(int);
    std::vector<std::pair<int, std::string>> values;
    int unknown;
  };
  // Each case passes a raw value through get and c_str, and char-based enums are cast to char
  // first. NULL_VALUE is listed under 255 for byte enums and 0 for char enums. The unknown value
  // must make get throw with a message naming the enum.
  const Case cases[] = {
      {"MDUpdateAction", [](int r) { return std::string(qpv::MDUpdateAction::c_str(qpv::MDUpdateAction::get(r))); },
       {{0, "New"}, {1, "Change"}, {2, "Delete"}, {255, "NULL_VALUE"}}, 3},
      {"MDEntryType", [](int r) { return std::string(qpv::MDEntryType::c_str(qpv::MDEntryType::get(static_cast<char>(r)))); },
       {{'0', "Bid"}, {'1', "Offer"}, {'J', "EmptyBook"}, {0, "NULL_VALUE"}}, 'j'},
      {"SecurityTradingStatus",
       [](int r) { return std::string(qpv::SecurityTradingStatus::c_str(qpv::SecurityTradingStatus::get(r))); },
       {{2, "TradingHalt"}, {17, "ReadyToTrade"}, {18, "NotAvailableForTrading"}, {19, "NotTradedOnThisMarket"},
        {20, "UnknownOrInvalid"}, {21, "PreOpen"}, {119, "DiscreteAuctionOpen"}, {121, "DiscreteAuctionClose"},
        {122, "InstrumentHalt"}, {123, "ClosePosition"}, {124, "DiscreteAuctionClosePosition"}, {255, "NULL_VALUE"}},
       120},
      {"TradingSessionID", [](int r) { return std::string(qpv::TradingSessionID::c_str(qpv::TradingSessionID::get(r))); },
       {{1, "Day"}, {3, "Morning"}, {5, "Evening"}, {100, "Weekend"}, {255, "NULL_VALUE"}}, 2},
      {"TradSesStatus", [](int r) { return std::string(qpv::TradSesStatus::c_str(qpv::TradSesStatus::get(r))); },
       {{1, "Halted"}, {2, "Open"}, {3, "Closed"}, {4, "PreOpen"}, {255, "NULL_VALUE"}}, 0},
      {"TradSesEvent", [](int r) { return std::string(qpv::TradSesEvent::c_str(qpv::TradSesEvent::get(r))); },
       {{0, "TradingResumes"}, {1, "ChangeOfTradingSession"}, {3, "ChangeOfTradingStatus"}, {255, "NULL_VALUE"}}, 2},
      {"MarketSegmentID",
       [](int r) { return std::string(qpv::MarketSegmentID::c_str(qpv::MarketSegmentID::get(static_cast<char>(r)))); },
       {{'D', "Derivatives"}, {0, "NULL_VALUE"}}, 'E'},
      {"HaltType", [](int r) { return std::string(qpv::HaltType::c_str(qpv::HaltType::get(r))); },
       {{0, "EmptyHalts"}, {1, "Session"}, {2, "Section"}, {3, "SectionAndTradeMode"}, {4, "FutBaseContract"},
        {5, "InstrumentsFromTradeMode"}, {6, "InstrumentsFromTradeModeAndFutBaseContract"}, {7, "GroupInstruments"},
        {8, "GroupInstrumentsAndFutBaseContract"}, {255, "NULL_VALUE"}},
       9},
      {"SecurityAltIDSource",
       [](int r) { return std::string(qpv::SecurityAltIDSource::c_str(qpv::SecurityAltIDSource::get(static_cast<char>(r)))); },
       {{'4', "ISIN"}, {'8', "ExchangeSymbol"}, {0, "NULL_VALUE"}}, '5'},
      {"NegativePrices", [](int r) { return std::string(qpv::NegativePrices::c_str(qpv::NegativePrices::get(r))); },
       {{0, "NotEligible"}, {1, "Eligible"}, {255, "NULL_VALUE"}}, 2},
  };
  for (const auto& c : cases) {
    // The enum name and raw value are streamed so a failing case can be told apart.
    for (const auto& [raw, name] : c.values) EXPECT_EQ(c.lookup(raw), name) << c.name << " " << raw;
    EXPECT_EQ(ErrorOf([&] { c.lookup(c.unknown); }), std::string("unknown value for enum ") + c.name + " [E103]");
  }
}

TEST(VeltaSets, ChoicesInBitOrderAndAccessors) {
  struct Case {
    std::uint64_t raw;
    std::string (*print)(char*, std::size_t);
    std::string json;
  };
  // Each printer wraps a set at offset 0 of the given bytes and returns its JSON list of chosen
  // names.
  auto md = [](char* b, std::size_t n) { utils::TextBuffer t; qpv::MDFlagsSet(b, 0, n, 8).appendJson(t); return t.str(); };
  auto md2 = [](char* b, std::size_t n) { utils::TextBuffer t; qpv::MDFlags2Set(b, 0, n, 8).appendJson(t); return t.str(); };
  auto fl = [](char* b, std::size_t n) { utils::TextBuffer t; qpv::FlagsSet(b, 0, n, 8).appendJson(t); return t.str(); };
  auto tp = [](char* b, std::size_t n) { utils::TextBuffer t; qpv::TradePeriodAccessSet(b, 0, n, 8).appendJson(t); return t.str(); };
  const Case cases[] = {
      {0xFF8, md, "[]"},
      {0x1001, md, R"(["day","endOfTransaction"])"},
      {1ull << 63, md, "[]"},
      {0xFFFFFFFFFFFFFFFEull, md2, "[]"},
      {1, md2, R"(["zero"])"},
      {0x110, fl, R"(["anonymousTrading","multiLeg"])"},
      {~0ull, fl, R"(["anonymousTrading","privateTrading","multiLeg","collateral","intradayExercise"])"},
      {0xF, tp, R"(["daySession","eveningSession","weekendSession","morningSession"])"},
  };
  for (const auto& c : cases) {
    std::vector<char> buf(8);
    // The raw value is copied in host byte order into the 8-byte field.
    std::memcpy(buf.data(), &c.raw, 8);
    EXPECT_EQ(c.print(buf.data(), buf.size()), c.json) << std::hex << c.raw;
  }
  std::vector<char> buf(8);
  qpv::MDFlagsSet flags(buf.data(), 0, buf.size(), 8);
  EXPECT_TRUE(flags.isEmpty());
  flags.day(true).endOfTransaction(true);
  // day sets bit 0 and endOfTransaction sets bit 12, giving 0x1001.
  EXPECT_EQ(flags.rawValue(), 0x1001u);
  // The static overloads test or change a raw value without a buffer; cOD is bit 32.
  EXPECT_TRUE(qpv::MDFlagsSet::day(std::uint64_t{1}));
  EXPECT_EQ(qpv::MDFlagsSet::cOD(std::uint64_t{0}, true), 1ull << 32);
  flags.day(false);
  EXPECT_FALSE(flags.day());
  EXPECT_TRUE(flags.endOfTransaction());
  // clear() zeros every bit.
  flags.clear();
  EXPECT_TRUE(flags.isEmpty());
}

}  // namespace
