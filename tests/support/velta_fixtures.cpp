/*
 * Builds once the table of message cases: each pairs a name, a lambda that writes one message into
 * a PacketBuilder, the exact JSON text expected for it, and two flags. The expected text is
 * HeaderJson's output followed by the message object, so field order, number format and string
 * escaping must match to the byte. Cases take message kinds at ordinary values, at the limits of
 * each integer type, at values printed as NULL_VALUE, and with group entries wider than their
 * known fields. MessageCases shares the one table.
 */
#include "support/velta_fixtures.h"

#include <limits>

namespace velta_test {

namespace {

// Used only as F64 field values, to test how NaN and infinity are printed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The first argument of Header is the sbeTemplateId of the expected JSON, and HeaderJson takes the
// two numbers in the other order. The other number matches the byte size of the fixed fields
// written before any group: for SecurityStatus, 4 + 25 + 1 + 5 × 8 = 70.
std::vector<MessageCase> BuildCases() {
  std::vector<MessageCase> cases;

  cases.push_back({"Heartbeat", [](PacketBuilder& b) { b.Heartbeat(); },
                   HeaderJson(0, 1) + R"({"Name": "Heartbeat", "sbeTemplateId": 1})", true, true});

  // 4294967295 is the uint32 maximum and must print unsigned.
  cases.push_back({"SequenceReset", [](PacketBuilder& b) { b.SequenceReset(4294967295u); },
                   HeaderJson(4, 2) + R"({"Name": "SequenceReset", "sbeTemplateId": 2, "NewSeqNo": 4294967295})",
                   true, true});

  cases.push_back({"EmptyBook", [](PacketBuilder& b) { b.EmptyBook(123456); },
                   HeaderJson(4, 4) +
                       R"({"Name": "EmptyBook", "sbeTemplateId": 4, "LastMsgSeqNumProcessed": 123456})",
                   true, false});

  cases.push_back(
      {"SecurityStatus",
       [](PacketBuilder& b) {
         b.Header(9, 70).I32(-1).Chars("SiH7\"q\\\x01\xc3\xa9\x7f", 25).U8(124);
         // Every price is printed only as an integer mantissa, including both int64 limits.
         b.I64(kI64Max).I64(-1).I64(0).I64(kI64Min).I64(12345);
       },
       HeaderJson(70, 9) +
           "{\"Name\": \"SecurityStatus\", \"sbeTemplateId\": 9, \"SecurityID\": -1, "
           "\"Symbol\": \"SiH7\\\"q\\\\\\u0001\xc3\xa9\x7f\", "
           "\"SecurityTradingStatus\": \"DiscreteAuctionClosePosition\", "
           "\"HighLimitPx\": {\"mantissa\": 9223372036854775807}, \"LowLimitPx\": {\"mantissa\": -1}, "
           "\"InitialMarginOnBuy\": {\"mantissa\": 0}, "
           "\"InitialMarginOnSell\": {\"mantissa\": -9223372036854775808}, "
           "\"InitialMarginSyntetic\": {\"mantissa\": 12345}}",
       true, false});

  cases.push_back(
      {"SecurityStatusFullSymbolNullStatus",
       [](PacketBuilder& b) {
         // A symbol filling all 25 bytes is printed in full, so a full field needs no terminator.
         // A status byte of 255 prints as NULL_VALUE.
         b.Header(9, 70).I32(2147483647).Chars("ABCDEFGHIJKLMNOPQRSTUVWXY", 25).U8(255);
         b.I64(1).I64(2).I64(3).I64(4).I64(5);
       },
       HeaderJson(70, 9) +
           R"({"Name": "SecurityStatus", "sbeTemplateId": 9, "SecurityID": 2147483647, )"
           R"("Symbol": "ABCDEFGHIJKLMNOPQRSTUVWXY", "SecurityTradingStatus": "NULL_VALUE", )"
           R"("HighLimitPx": {"mantissa": 1}, "LowLimitPx": {"mantissa": 2}, )"
           R"("InitialMarginOnBuy": {"mantissa": 3}, "InitialMarginOnSell": {"mantissa": 4}, )"
           R"("InitialMarginSyntetic": {"mantissa": 5}})",
       true, false});

  // The fixed block is 4 + 3 × 8 = 28 bytes, the number passed to Header.
  cases.push_back(
      {"SecurityDefinitionUpdateReport",
       [](PacketBuilder& b) { b.Header(10, 28).I32(2147483647).I64(2500).I64(-500).I64(kI64Max); },
       HeaderJson(28, 10) +
           R"({"Name": "SecurityDefinitionUpdateReport", "sbeTemplateId": 10, "SecurityID": 2147483647, )"
           R"("Volatility": {"mantissa": 2500}, "TheorPrice": {"mantissa": -500}, )"
           R"("TheorPriceLimit": {"mantissa": 9223372036854775807}})",
       true, false});

  cases.push_back(
      {"BestPrices",
       [](PacketBuilder& b) {
         // The second entry carries the extreme int64 and int32 values.
         b.BestPrices({{100, 200, 3, 4, 5}, {kI64Max, kI64Min, -1, 0, std::numeric_limits<std::int32_t>::min()}});
       },
       HeaderJson(0, 14) +
           R"({"Name": "BestPrices", "sbeTemplateId": 14, "NoMDEntries": [)"
           R"({"MktBidPx": {"mantissa": 100}, "MktOfferPx": {"mantissa": 200}, "MktBidSize": 3, "MktOfferSize": 4, "SecurityID": 5}, )"
           R"({"MktBidPx": {"mantissa": 9223372036854775807}, "MktOfferPx": {"mantissa": -9223372036854775808}, )"
           R"("MktBidSize": -1, "MktOfferSize": 0, "SecurityID": -2147483648}]})",
       true, false});

  // A group with no entries prints as an empty array.
  cases.push_back({"BestPricesEmpty", [](PacketBuilder& b) { b.BestPrices({}); },
                   HeaderJson(0, 14) + R"({"Name": "BestPrices", "sbeTemplateId": 14, "NoMDEntries": []})",
                   true, false});

  // Entries of 40 bytes: the 4 bytes behind each entry's fields are skipped.
  cases.push_back(
      {"BestPricesWideEntries",
       [](PacketBuilder& b) {
         b.Header(14, 0).Group(40, 2);
         // The named fields take 4 × 8 + 4 = 36 bytes, so the U32 fills the entry out to 40.
         b.I64(1).I64(2).I64(3).I64(4).I32(5).U32(0xdeadbeef);
         b.I64(6).I64(7).I64(8).I64(9).I32(10).U32(0xdeadbeef);
       },
       HeaderJson(0, 14) +
           R"({"Name": "BestPrices", "sbeTemplateId": 14, "NoMDEntries": [)"
           R"({"MktBidPx": {"mantissa": 1}, "MktOfferPx": {"mantissa": 2}, "MktBidSize": 3, "MktOfferSize": 4, "SecurityID": 5}, )"
           R"({"MktBidPx": {"mantissa": 6}, "MktOfferPx": {"mantissa": 7}, "MktBidSize": 8, "MktOfferSize": 9, "SecurityID": 10}]})",
       true, false});

  cases.push_back(
      {"OrderUpdateChangeOffer",
       [](PacketBuilder& b) {
         // With every MDFlags bit set, only the named bits appear in the expected list, in the
         // order shown; of MDFlags2 only bit 0, "zero", is named.
         b.OrderUpdate({.entryId = kI64Min, .price = -1, .size = kI64Max, .flags = 0xFFFFFFFFFFFFFFFFull,
                        .flags2 = 1, .securityId = -7, .rptSeq = 4294967295u, .action = 1, .entryType = '1'});
       },
       HeaderJson(50, 15) +
           R"({"Name": "OrderUpdate", "sbeTemplateId": 15, "MDEntryID": -9223372036854775808, )"
           R"("MDEntryPx": {"mantissa": -1}, "MDEntrySize": 9223372036854775807, )"
           R"("MDFlags": ["day","iOC","nonQuote","endOfTransaction","dueToCrossCancel","secondLeg","fOK",)"
           R"("replace","cancel","massCancel","negotiated","multiLeg","crossTrade","negotiatedMatchByRef",)"
           R"("cOD","activeSide","passiveSide","synthetic","rFS","syntheticPassive","bOC","duringDiscreteAuction"], )"
           R"("MDFlags2": ["zero"], "SecurityID": -7, "RptSeq": 4294967295, "MDUpdateAction": "Change", "MDEntryType": "Offer"})",
       true, false});

  cases.push_back(
      {"OrderUpdateDeleteEmptyBook",
       [](PacketBuilder& b) {
         // Bits 3 to 11 of MDFlags and every MDFlags2 bit except bit 0 have no names, so both
         // lists print empty.
         b.OrderUpdate({.entryId = 5, .price = 6, .size = 7, .flags = 0xFF8, .flags2 = 0xFFFFFFFFFFFFFFFEull,
                        .securityId = 8, .rptSeq = 9, .action = 2, .entryType = 'J'});
       },
       HeaderJson(50, 15) +
           R"({"Name": "OrderUpdate", "sbeTemplateId": 15, "MDEntryID": 5, "MDEntryPx": {"mantissa": 6}, )"
           R"("MDEntrySize": 7, "MDFlags": [], "MDFlags2": [], "SecurityID": 8, "RptSeq": 9, )"
           R"("MDUpdateAction": "Delete", "MDEntryType": "EmptyBook"})",
       true, false});

  cases.push_back(
      {"OrderUpdateNulls",
       [](PacketBuilder& b) {
         // Action 255 and entry type '\0' print as NULL_VALUE, while zero integers and prices
         // still print as 0.
         b.OrderUpdate({.entryId = 0, .price = 0, .size = 0, .flags = 0, .flags2 = 0, .securityId = 0,
                        .rptSeq = 0, .action = 255, .entryType = '\0'});
       },
       HeaderJson(50, 15) +
           R"({"Name": "OrderUpdate", "sbeTemplateId": 15, "MDEntryID": 0, "MDEntryPx": {"mantissa": 0}, )"
           R"("MDEntrySize": 0, "MDFlags": [], "MDFlags2": [], "SecurityID": 0, "RptSeq": 0, )"
           R"("MDUpdateAction": "NULL_VALUE", "MDEntryType": "NULL_VALUE"})",
       true, false});

  cases.push_back(
      {"OrderExecution",
       [](PacketBuilder& b) {
         // Bit 3 has no name, so only the bits for "activeSide" and "duringDiscreteAuction"
         // appear.
         b.OrderExecution({.entryId = 11, .price = 12, .size = 13, .lastPx = 14, .lastQty = 15, .tradeId = 16,
                           .flags = (1ull << 41) | (1ull << 62) | (1ull << 3), .flags2 = 0,
                           .securityId = 17, .rptSeq = 18, .action = 0, .entryType = '0'});
       },
       HeaderJson(74, 16) +
           R"({"Name": "OrderExecution", "sbeTemplateId": 16, "MDEntryID": 11, "MDEntryPx": {"mantissa": 12}, )"
           R"("MDEntrySize": 13, "LastPx": {"mantissa": 14}, "LastQty": 15, "TradeID": 16, )"
           R"("MDFlags": ["activeSide","duringDiscreteAuction"], "MDFlags2": [], "SecurityID": 17, "RptSeq": 18, )"
           R"("MDUpdateAction": "New", "MDEntryType": "Bid"})",
       true, false});

  cases.push_back(
      {"SecurityMassStatus",
       [](PacketBuilder& b) { b.Header(19, 0).Group2(5, 2).I32(10).U8(17).I32(-3).U8(255); },
       HeaderJson(0, 19) +
           R"({"Name": "SecurityMassStatus", "sbeTemplateId": 19, "NoRelatedSym": [)"
           R"({"SecurityID": 10, "SecurityTradingStatus": "ReadyToTrade"}, )"
           R"({"SecurityID": -3, "SecurityTradingStatus": "NULL_VALUE"}]})",
       true, false});

  cases.push_back(
      {"SecurityMassStatusEmpty", [](PacketBuilder& b) { b.Header(19, 0).Group2(5, 0); },
       HeaderJson(0, 19) + R"({"Name": "SecurityMassStatus", "sbeTemplateId": 19, "NoRelatedSym": []})",
       true, false});

  cases.push_back(
      {"SecurityGroupStatus",
       [](PacketBuilder& b) {
         // The fixed block is 8 + 1 + 4 + 8 + 4 + 4 + 1 + 8 = 38 bytes. 9000000000 and 1 << 40
         // need more than 32 bits, and TransactTime is the uint64 maximum.
         b.Header(22, 38).I64(9000000000LL).U8(8).I32(-7).I64(1LL << 40).I32(3).I32(4).U8(2);
         b.U64(std::numeric_limits<std::uint64_t>::max());
       },
       HeaderJson(38, 22) +
           R"({"Name": "SecurityGroupStatus", "sbeTemplateId": 22, "SecurityGroupID": 9000000000, )"
           R"("HaltType": "GroupInstrumentsAndFutBaseContract", "TradeModeMask": -7, "GroupMask": 1099511627776, )"
           R"("SectionID": 3, "BaseContractID": 4, "SecurityTradingStatus": "TradingHalt", )"
           R"("TransactTime": 18446744073709551615})",
       true, true});

  cases.push_back(
      {"TradingSessionStatus",
       [](PacketBuilder& b) {
         // The fixed block is 8 + 8 + 1 + 4 + 1 + 1 + 1 + 8 + 8 + 8 = 48 bytes; four of its enum
         // bytes print as names.
         b.Header(26, 48).U64(1).U64(2).U8(100).I32(-5).U8(4).Char('D').U8(3).I64(-9).U64(10).U64(11);
       },
       HeaderJson(48, 26) +
           R"({"Name": "TradingSessionStatus", "sbeTemplateId": 26, "TradSesOpenTime": 1, "TradSesCloseTime": 2, )"
           R"("TradingSessionID": "Weekend", "ExchangeTradingSessionID": -5, "TradSesStatus": "PreOpen", )"
           R"("MarketSegmentID": "Derivatives", "TradSesEvent": "ChangeOfTradingStatus", "TradePeriodID": -9, )"
           R"("SettlSessBegin": 10, "ClrSessBegin": 11})",
       true, true});

  cases.push_back(
      {"TradingSessionStatusNulls",
       [](PacketBuilder& b) {
         // The same layout with every enum byte at 255 or '\0', each printed as NULL_VALUE.
         b.Header(26, 48).U64(0).U64(0).U8(255).I32(0).U8(255).Char('\0').U8(255).I64(0).U64(0).U64(0);
       },
       HeaderJson(48, 26) +
           R"({"Name": "TradingSessionStatus", "sbeTemplateId": 26, "TradSesOpenTime": 0, "TradSesCloseTime": 0, )"
           R"("TradingSessionID": "NULL_VALUE", "ExchangeTradingSessionID": 0, "TradSesStatus": "NULL_VALUE", )"
           R"("MarketSegmentID": "NULL_VALUE", "TradSesEvent": "NULL_VALUE", "TradePeriodID": 0, )"
           R"("SettlSessBegin": 0, "ClrSessBegin": 0})",
       true, true});

  cases.push_back(
      {"DiscreteAuction",
       [](PacketBuilder& b) {
         b.Header(24, 52).U64(1).U64(2).U64(3).I64(-4).I32(5).I32(6).I32(7).I64(8);
         // An entry size of 0 means the entries carry only variable data; the newline and quote in
         // the first come out escaped, and the second is empty.
         b.Group(0, 2).VarData("SI\n\"").VarData("");
       },
       HeaderJson(52, 24) +
           R"({"Name": "DiscreteAuction", "sbeTemplateId": 24, "TradSesOpenTime": 1, "TradSesCloseTimeFrom": 2, )"
           R"("TradSesCloseTimeTill": 3, "AuctionID": -4, "ExchangeTradingSessionID": 5, "EventIDOpen": 6, )"
           R"("EventIDClose": 7, "TradePeriodID": 8, "NoUnderlyings": [{"UnderlyingSymbol": "SI\n\""}, )"
           R"({"UnderlyingSymbol": ""}]})",
       true, true});

  // Entries with a fixed part the schema does not know: skipped unread.
  cases.push_back(
      {"DiscreteAuctionPaddedEntries",
       [](PacketBuilder& b) {
         b.Header(24, 52).U64(9).U64(8).U64(7).I64(6).I32(5).I32(4).I32(3).I64(2);
         b.Group(3, 1).Bytes("xyz").VarData(std::string("a\0b", 3));
       },
       HeaderJson(52, 24) +
           R"({"Name": "DiscreteAuction", "sbeTemplateId": 24, "TradSesOpenTime": 9, "TradSesCloseTimeFrom": 8, )"
           R"("TradSesCloseTimeTill": 7, "AuctionID": 6, "ExchangeTradingSessionID": 5, "EventIDOpen": 4, )"
           R"("EventIDClose": 3, "TradePeriodID": 2, "NoUnderlyings": [{"UnderlyingSymbol": "a\u0000b"}]})",
       true, true});

  cases.push_back(
      {"OrderBookSnapshot",
       [](PacketBuilder& b) {
         // Entries are 7 × 8 + 1 = 57 bytes. The fixed part is 4 × 4 = 16 bytes, and its uint32
         // maximum must print unsigned.
         b.Header(17, 16).I32(77).U32(4294967295u).U32(9).U32(4294967294u).Group(57, 2);
         // MDFlags 1 | 1 << 62 prints "day" and "duringDiscreteAuction", and MDFlags2 1 prints
         // "zero"; entry type 'J' prints as EmptyBook.
         b.I64(-1).U64(18446744073709551615ull).I64(100).I64(2).I64(3).U64(1 | (1ull << 62)).U64(1).Char('J');
         b.I64(1).U64(2).I64(3).I64(4).I64(5).U64(0).U64(0).Char('\0');
       },
       HeaderJson(16, 17) +
           R"({"Name": "OrderBookSnapshot", "sbeTemplateId": 17, "SecurityID": 77, )"
           R"("LastMsgSeqNumProcessed": 4294967295, "RptSeq": 9, "ExchangeTradingSessionID": 4294967294, )"
           R"("NoMDEntries": [{"MDEntryID": -1, "TransactTime": 18446744073709551615, "MDEntryPx": {"mantissa": 100}, )"
           R"("MDEntrySize": 2, "TradeID": 3, "MDFlags": ["day","duringDiscreteAuction"], "MDFlags2": ["zero"], )"
           R"("MDEntryType": "EmptyBook"}, {"MDEntryID": 1, "TransactTime": 2, "MDEntryPx": {"mantissa": 3}, )"
           R"("MDEntrySize": 4, "TradeID": 5, "MDFlags": [], "MDFlags2": [], "MDEntryType": "NULL_VALUE"}]})",
       false, true});

  cases.push_back(
      {"OrderBookSnapshotEmpty", [](PacketBuilder& b) { b.Header(17, 16).I32(1).U32(2).U32(3).U32(4).Group(57, 0); },
       HeaderJson(16, 17) +
           R"({"Name": "OrderBookSnapshot", "sbeTemplateId": 17, "SecurityID": 1, "LastMsgSeqNumProcessed": 2, )"
           R"("RptSeq": 3, "ExchangeTradingSessionID": 4, "NoMDEntries": []})",
       false, true});

  cases.push_back(
      {"SecurityDefinition",
       [](PacketBuilder& b) {
         b.Header(21, 326);
         // TotNumReports is the uint32 maximum; the alt-ID source byte '4' prints as ISIN.
         b.U32(4294967295u).Chars("ABCDEFGHIJKLMNOPQRSTUVWXY", 25).I32(-1).Chars("RU000A0JX0J2", 25).Char('4');
         b.Chars("FUT", 4).Chars("FFCCSX", 6).I64(-100).I32(1000).U8(17).Chars("RUB", 3).Char('D').U8(1);
         b.I32(-2).I64(1).I64(2).I64(3).I64(4).I64(5).I64(6).I64(7).I64(8).I64(9).I64(10).I64(11);
         b.Chars("US\"", 3).U32(20270315).U32(235959).U64(0xFFFFFFFFFFFFFFFFull).I64(12).I64(13);
         // 1234567.0 prints as 1.23457e+06 (six significant digits), and NaN prints as the quoted
         // string "nan", not a bare JSON number.
         b.Chars("ab\tc", 4).F64(0.5).F64(1234567.0).F64(kNaN).Chars("EUR", 3).U8(0).I32(-3);
         // Infinities print as "inf" and "-inf", negative zero as -0, 1e-7 as 1e-07 and a NaN with
         // its sign bit set as "-nan".
         b.F64(kInf).F64(-kInf).F64(-0.0).F64(1e-7).F64(-kNaN);
         // The final U64 0x5 sets bits 0 and 2, which print as daySession and weekendSession.
         b.I64(kI64Min).I32(21).I64(kI64Max).I32(22).I32(23).U64(0x5);
         // Feed-type entries are 25 + 4 + 4 = 33 bytes.
         b.Group(33, 1).Chars("Orders-Log", 25).U32(20).U32(2);
         // The known fields take 25 + 4 + 4 + 4 = 37 bytes; the 3 zero bytes widen the entry to
         // 40, and the JSON shows no trace of them.
         b.Group(40, 1).Chars("SBER", 25).Chars("TQBR", 4).I32(31).I32(32).Zeros(3);
         // The legs group is left empty here and filled in the case below.
         b.Group(33, 0);
         // Entries are 4 + 31 = 35 bytes; an empty string in a fixed field prints as "".
         b.Group(35, 2).I32(41).Chars("attr\\1", 31).I32(42).Chars("", 31);
         // Entries are 4 + 4 + 8 = 16 bytes.
         b.Group(16, 1).I32(51).U32(20261214).U64(180000000000ull);
         b.VarData("Desc \"q\" \\ \t\n\r\b\f\x1f\x7f\xc3\xa9").VarData("");
       },
       HeaderJson(326, 21) +
           R"({"Name": "SecurityDefinition", "sbeTemplateId": 21, "TotNumReports": 4294967295, )"
           R"("Symbol": "ABCDEFGHIJKLMNOPQRSTUVWXY", "SecurityID": -1, "SecurityAltID": "RU000A0JX0J2", )"
           R"("SecurityAltIDSource": "ISIN", "SecurityType": "FUT", "CFICode": "FFCCSX", "StrikePrice": {"mantissa": -100}, )"
           R"("ContractMultiplier": 1000, "SecurityTradingStatus": "ReadyToTrade", "Currency": "RUB", )"
           R"("MarketSegmentID": "Derivatives", "TradingSessionID": "Day", "ExchangeTradingSessionID": -2, )"
           R"("Volatility": {"mantissa": 1}, "HighLimitPx": {"mantissa": 2}, "LowLimitPx": {"mantissa": 3}, )"
           R"("MinPriceIncrement": {"mantissa": 4}, "MinPriceIncrementAmount": {"mantissa": 5}, )"
           R"("InitialMarginOnBuy": {"mantissa": 6}, "InitialMarginOnSell": {"mantissa": 7}, )"
           R"("InitialMarginSyntetic": {"mantissa": 8}, "TheorPrice": {"mantissa": 9}, )"
           R"("TheorPriceLimit": {"mantissa": 10}, "UnderlyingQty": {"mantissa": 11}, "UnderlyingCurrency": "US\"", )"
           R"("MaturityDate": 20270315, "MaturityTime": 235959, )"
           R"("Flags": ["anonymousTrading","privateTrading","multiLeg","collateral","intradayExercise"], )"
           R"("MinPriceIncrementAmountCurr": {"mantissa": 12}, "SettlPriceOpen": {"mantissa": 13}, )"
           R"("ValuationMethod": "ab\tc", "RiskFreeRate": 0.5, "FixedSpotDiscount": 1.23457e+06, )"
           R"("ProjectedSpotDiscount": "nan", "SettlCurrency": "EUR", "NegativePrices": "NotEligible", )"
           R"("DerivativeContractMultiplier": -3, "InterestRateRiskUp": "inf", "InterestRateRiskDown": "-inf", )"
           R"("RiskFreeRate2": -0, "InterestRate2RiskUp": 1e-07, "InterestRate2RiskDown": "-nan", )"
           R"("SettlPrice": {"mantissa": -9223372036854775808}, "TradeModeID": 21, "GroupMask": 9223372036854775807, )"
           R"("SectionID": 22, "BaseContractID": 23, "TradePeriodAccess": ["daySession","weekendSession"], )"
           R"("NoMDFeedTypes": [{"MDFeedType": "Orders-Log", "MarketDepth": 20, "MDBookType": 2}], )"
           R"("NoUnderlyings": [{"UnderlyingSymbol": "SBER", "UnderlyingBoard": "TQBR", "UnderlyingSecurityID": 31, )"
           R"("UnderlyingFutureID": 32}], "NoLegs": [], "NoInstrAttrib": [{"InstrAttribType": 41, "InstrAttribValue": "attr\\1"}, )"
           R"({"InstrAttribType": 42, "InstrAttribValue": ""}], )"
           R"("NoEvents": [{"EventType": 51, "EventDate": 20261214, "EventTime": 180000000000}], )"
           "\"SecurityDesc\": \"Desc \\\"q\\\" \\\\ \\t\\n\\r\\b\\f\\u001f\x7f\xc3\xa9\", \"QuotationList\": \"\"}",
       false, true});

  cases.push_back(
      {"SecurityDefinitionOtherEnums",
       [](PacketBuilder& b) {
         b.Header(21, 326);
         // The alt-ID source byte '8' prints as ExchangeSymbol, and an empty 25-byte symbol prints
         // as "".
         b.U32(1).Chars("", 25).I32(2).Chars("X", 25).Char('8').Chars("OPT", 4).Chars("OCXXXX", 6).I64(3).I32(4);
         b.U8(255).Chars("USD", 3).Char('\0').U8(255).I32(5);
         // The eleven zero I64 fields are the prices from Volatility to UnderlyingQty, each
         // printed as mantissa 0.
         for (int i = 0; i < 11; ++i) b.I64(0);
         // 1e300 prints as 1e+300; a flags U64 of 0 prints an empty list.
         b.Chars("", 3).U32(0).U32(0).U64(0).I64(0).I64(0).Chars("", 4).F64(0).F64(-1.5).F64(1e300);
         // NegativePrices byte 1 prints as Eligible, the byte 0 in the case above as NotEligible.
         b.Chars("", 3).U8(1).I32(0).F64(0).F64(0).F64(0).F64(0).F64(0).I64(0).I32(0).I64(0).I32(0).I32(0);
         // 0xA sets bits 1 and 3, the complement of the case above, printing eveningSession and
         // morningSession.
         b.U64(0xA);
         // Underlying entries here are declared 37 bytes, just their known fields, against the 40
         // above; leg entries are 25 + 4 + 4 = 33 bytes.
         b.Group(33, 0).Group(37, 0).Group(33, 1).Chars("LEG", 25).I32(-1).I32(2).Group(35, 0).Group(16, 0);
         b.VarData("").VarData("q");
       },
       HeaderJson(326, 21) +
           R"({"Name": "SecurityDefinition", "sbeTemplateId": 21, "TotNumReports": 1, "Symbol": "", "SecurityID": 2, )"
           R"("SecurityAltID": "X", "SecurityAltIDSource": "ExchangeSymbol", "SecurityType": "OPT", "CFICode": "OCXXXX", )"
           R"("StrikePrice": {"mantissa": 3}, "ContractMultiplier": 4, "SecurityTradingStatus": "NULL_VALUE", )"
           R"("Currency": "USD", "MarketSegmentID": "NULL_VALUE", "TradingSessionID": "NULL_VALUE", )"
           R"("ExchangeTradingSessionID": 5, "Volatility": {"mantissa": 0}, "HighLimitPx": {"mantissa": 0}, )"
           R"("LowLimitPx": {"mantissa": 0}, "MinPriceIncrement": {"mantissa": 0}, "MinPriceIncrementAmount": {"mantissa": 0}, )"
           R"("InitialMarginOnBuy": {"mantissa": 0}, "InitialMarginOnSell": {"mantissa": 0}, )"
           R"("InitialMarginSyntetic": {"mantissa": 0}, "TheorPrice": {"mantissa": 0}, "TheorPriceLimit": {"mantissa": 0}, )"
           R"("UnderlyingQty": {"mantissa": 0}, "UnderlyingCurrency": "", "MaturityDate": 0, "MaturityTime": 0, )"
           R"("Flags": [], "MinPriceIncrementAmountCurr": {"mantissa": 0}, "SettlPriceOpen": {"mantissa": 0}, )"
           R"("ValuationMethod": "", "RiskFreeRate": 0, "FixedSpotDiscount": -1.5, "ProjectedSpotDiscount": 1e+300, )"
           R"("SettlCurrency": "", "NegativePrices": "Eligible", "DerivativeContractMultiplier": 0, )"
           R"("InterestRateRiskUp": 0, "InterestRateRiskDown": 0, "RiskFreeRate2": 0, "InterestRate2RiskUp": 0, )"
           R"("InterestRate2RiskDown": 0, "SettlPrice": {"mantissa": 0}, "TradeModeID": 0, "GroupMask": 0, )"
           R"("SectionID": 0, "BaseContractID": 0, "TradePeriodAccess": ["eveningSession","morningSession"], )"
           R"("NoMDFeedTypes": [], "NoUnderlyings": [], "NoLegs": [{"LegSymbol": "LEG", "LegSecurityID": -1, )"
           R"("LegRatioQty": 2}], "NoInstrAttrib": [], "NoEvents": [], "SecurityDesc": "", "QuotationList": "q"})",
       false, true});

  cases.push_back({"Logon", [](PacketBuilder& b) { b.Logon(); },
                   HeaderJson(0, 1000) + R"({"Name": "Logon", "sbeTemplateId": 1000})", false, true});

  cases.push_back({"Logout", [](PacketBuilder& b) { b.Logout("Bye \"ok\"\x01"); },
                   HeaderJson(256, 1001) + R"({"Name": "Logout", "sbeTemplateId": 1001, "Text": "Bye \"ok\"\u0001"})",
                   false, true});

  // Both sequence bounds are uint32 values, the second at its maximum; the fixed block is 4 + 4 =
  // 8 bytes.
  cases.push_back({"MarketDataRequest", [](PacketBuilder& b) { b.MarketDataRequest(1, 4294967295u); },
                   HeaderJson(8, 1002) +
                       R"({"Name": "MarketDataRequest", "sbeTemplateId": 1002, "ApplBegSeqNum": 1, "ApplEndSeqNum": 4294967295})",
                   false, true});
  return cases;
}

}  // namespace

// A function-local static is built on the first call, with C++'s thread-safe initialisation. Every
// caller shares the same vector, which lives until the program ends.
const std::vector<MessageCase>& MessageCases() {
  static const std::vector<MessageCase> cases = BuildCases();
  return cases;
}

}  // namespace velta_test
