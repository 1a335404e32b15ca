/*
 * Builds a repeatable stream of exchange-style FAST messages for tests. loadExchangeTemplates
 * parses the exchange template file and marks its Reset template, and exchangeSession drives one
 * SessionWriter seeded by the caller. SessionWriter keeps running state that ties successive
 * messages together: a message sequence number, a report sequence number, rising sending and entry
 * times, and a price per security that drifts in small steps. Every message except the Reset
 * starts from header(), so nested envelope members also advance MsgSeqNum. One std::mt19937 makes
 * every choice, so the same seed and the same call order give the same session.
 */
#include "support/exchange_session.h"

#include <fstream>
#include <random>
#include <string>

#include "fast/codecs/xml_template_parser.h"

namespace fasttest {

using QuickFAST::Decimal;

QuickFAST::Codecs::TemplateRegistryPtr loadExchangeTemplates() {
  std::ifstream in(std::string(TIDEWATCH_SOURCE_DIR) + "/tests/data/fast/exchange_templates.xml", std::ios::binary);
  auto registry = QuickFAST::Codecs::XMLTemplateParser().parse(in);
  QuickFAST::Codecs::TemplatePtr reset;
  // A registry with no template named Reset is returned as parsed; the flag makes the Encoder
  // clear its dictionary before each Reset message.
  if (registry->findNamedTemplate("Reset", "", reset)) reset->setReset(true);
  return registry;
}

namespace {

class SessionWriter {
 public:
  explicit SessionWriter(unsigned seed) : rng_(seed) {
    // Security s starts at 10000 + 250 * s, read as cents: s = 3 gives 10750, that is 107.50.
    for (std::size_t s = 0; s < kSecurities; ++s) price_[s] = 10000 + 250 * static_cast<std::int64_t>(s);
  }

  Fields header() {
    // SendingTime grows by 1 to 40 per message, so it never repeats; seq_ is pre-incremented, so
    // the logon gets 1.
    time_ += 1 + pick(40);
    return {{"MsgSeqNum", ++seq_}, {"SendingTime", time_}};
  }

  SessionMessage logon() {
    Fields f = header();
    f.push_back({"TargetCompID", "WATCH"});
    f.push_back({"HeartBtInt", 30});
    f.push_back({"Username", "user"});
    f.push_back({"DefaultApplVerID", "9"});
    return {6, f};
  }
  SessionMessage logout() {
    Fields f = header();
    f.push_back({"Text", "end of day"});
    return {7, f};
  }
  SessionMessage heartbeat() { return {5, header()}; }

  SessionMessage refresh() {
    Fields f = header();
    // TradeDate is present in three refreshes out of four.
    if (pick(4) != 0) f.push_back({"TradeDate", 20261214u});
    Entries entries;
    // Four or five entries per refresh.
    const unsigned n = 4 + pick(2);
    for (unsigned e = 0; e < n; ++e) {
      // One entry in four picks any security; the rest go round-robin from last_, so last_ = 8 and
      // e = 2 give security 10.
      const std::size_t s = pick(4) == 0 ? pick(kSecurities) : (e + last_) % kSecurities;
      // The price moves by -4 to +4 cents per touch.
      price_[s] += static_cast<std::int64_t>(pick(9)) - 4;
      // MDEntryType is "2" one time in five; otherwise even entries are "0" and odd ones "1".
      Fields entry{{"MDUpdateAction", pick(3)}, {"MDEntryType", pick(5) == 0 ? "2" : (e % 2 ? "1" : "0")},
                   {"SecurityID", 1000000u + s}, {"RptSeq", ++rpt_}};
      // One entry in twenty has no price, size, order count or level, so those optional fields go
      // absent.
      if (pick(20) != 0) {
        // Mostly cents; now and then a price with one more digit.
        entry.push_back({"MDEntryPx", pick(10) == 0 ? Decimal(price_[s] * 10 + 5, -3) : Decimal(price_[s], -2)});
        entry.push_back({"MDEntrySize", Decimal(1 + pick(500), 0)});
        entry.push_back({"NumberOfOrders", 1u + pick(12)});
        entry.push_back({"MDPriceLevel", 1u + pick(10)});
      }
      // MDEntryTime rises by 1 to 1000 per entry across all refreshes.
      entryTime_ += 1 + pick(1000);
      entry.push_back({"MDEntryTime", entryTime_});
      if (pick(8) == 0) entry.push_back({"TradeCondition", "U"});
      if (pick(3) == 0) entry.push_back({"OrderSide", e % 2 ? "2" : "1"});
      entries.push_back(entry);
    }
    // Advancing last_ by n makes the next refresh continue the round-robin where this one stopped.
    last_ += n;
    f.push_back({"MDEntries", entries});
    return {1, f};
  }

  SessionMessage snapshot() {
    Fields f = header();
    const std::size_t s = pick(kSecurities);
    // header() has just incremented seq_, so seq_ - 1 is the previous message's number; RptSeq
    // repeats the last refresh's value without advancing it.
    f.push_back({"LastMsgSeqNumProcessed", seq_ - 1});
    f.push_back({"RptSeq", rpt_});
    f.push_back({"SecurityID", 1000000u + s});
    if (pick(2) == 0) f.push_back({"Symbol", "SYM" + std::to_string(s)});
    Entries entries;
    // Levels 0 to 2 are bids ("0") 1 to 3 cents below the price, levels 3 to 5 offers 1 to 3 cents
    // above: price 10750 gives 10749, 10748, 10747, then 10751, 10752, 10753.
    for (unsigned level = 0; level < 6; ++level) {
      Fields entry{{"MDEntryType", level < 3 ? "0" : "1"},
                   {"MDEntryPx", Decimal(price_[s] + (level < 3 ? -1 : 1) * static_cast<std::int64_t>(level % 3 + 1), -2)},
                   {"MDEntrySize", Decimal(10 * (1 + pick(50)), 0)}};
      if (pick(3) != 0) entry.push_back({"NumberOfOrders", 1u + pick(9)});
      entry.push_back({"MDPriceLevel", 1u + level % 3});
      entries.push_back(entry);
    }
    f.push_back({"MDEntries", entries});
    return {2, f};
  }

  SessionMessage definition() {
    Fields f = header();
    const std::size_t s = pick(kSecurities);
    // Always 20, the number of securities.
    f.push_back({"TotNumReports", static_cast<unsigned>(kSecurities)});
    f.push_back({"Symbol", "SYM" + std::to_string(s)});
    f.push_back({"SecurityID", 1000000u + s});
    f.push_back({"SecurityDesc", "Futures contract \xE2\x80\x94 series " + std::to_string(s)});
    f.push_back({"CFICode", "FXXXXX"});
    if (pick(2) == 0) f.push_back({"Currency", pick(2) == 0 ? "USD" : "EUR"});
    f.push_back({"MinPriceIncrement", Decimal(1, -2)});
    if (pick(2) == 0) f.push_back({"ContractMultiplier", Decimal(1000, 0)});
    if (pick(2) == 0) f.push_back({"Underlyings", Entries{{{"UnderlyingSymbol", "IDX"}, {"UnderlyingSecurityID", 42u}}}});
    if (pick(3) == 0) {
      // Present one time in three: two legs on securities s and s + 1 with ratios 1 and -1.
      f.push_back({"Legs", Entries{{{"LegSecurityID", 1000000u + s}, {"LegRatioQty", 1}, {"LegSide", "1"}},
                                   {{"LegSecurityID", 1000001u + s}, {"LegRatioQty", -1}, {"LegSide", "2"}}}});
    }
    // Always two entries, the second with no InstrAttribValue, so an optional field inside a
    // sequence entry goes absent.
    f.push_back({"InstrAttrib", Entries{{{"InstrAttribType", 24}, {"InstrAttribValue", std::string("\x01\x00\xFF", 3)}},
                                        {{"InstrAttribType", 25}}}});
    // The explicit length keeps the embedded zero byte that a C-string constructor would stop at.
    if (pick(2) == 0) f.push_back({"RawData", std::string("\x00\x80\x7F\xFE", 4)});
    return {3, f};
  }

  SessionMessage status() {
    Fields f = header();
    const std::size_t s = pick(kSecurities);
    f.push_back({"SecurityID", 1000000u + s});
    f.push_back({"TradingSessionID", pick(4) == 0 ? "2" : "1"});
    f.push_back({"SecurityTradingStatus", 17u + pick(3)});
    if (pick(2) == 0) {
      f.push_back({"HighPx", Decimal(price_[s] + 500, -2)});
      // LowPx takes exponent -1 one time in four instead of -2, so consecutive decimals differ in
      // exponent as well as mantissa.
      f.push_back({"LowPx", Decimal(price_[s] - 500, pick(4) == 0 ? -1 : -2)});
    }
    return {4, f};
  }

  SessionMessage envelope() {
    Fields f = header();
    Entries nested;
    const unsigned n = 1 + pick(3);
    for (unsigned k = 0; k < n; ++k) {
      // Members alternate heartbeat and status, each taking its own header, so the envelope's
      // MsgSeqNum is lower than those of the messages inside it.
      SessionMessage inner = k % 2 == 0 ? heartbeat() : status();
      // The Nested value under "templateRef" is what fillSet needs for the template's dynamic
      // reference.
      nested.push_back({{"templateRef", Nested{inner.id, inner.fields}}});
    }
    f.push_back({"Messages", nested});
    return {8, f};
  }

  // No fields and no header, so a Reset consumes no sequence number.
  SessionMessage reset() { return {120, {}}; }

  SessionMessage any() {
    // Of 100: 78 refreshes, 7 heartbeats, 4 status, 3 snapshots, 3 definitions, 4 envelopes, 1
    // Reset.
    const unsigned r = pick(100);
    if (r < 78) return refresh();
    if (r < 85) return heartbeat();
    if (r < 89) return status();
    if (r < 92) return snapshot();
    if (r < 95) return definition();
    if (r < 99) return envelope();
    return reset();
  }

 private:
  static constexpr std::size_t kSecurities = 20;
  // Uniform over 0 to n - 1; every caller passes n of at least 2.
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }

  std::mt19937 rng_;
  unsigned seq_ = 0;
  unsigned rpt_ = 0;
  std::size_t last_ = 0;
  unsigned long long time_ = 20261214093000000ull;
  unsigned long long entryTime_ = 34200000000000ull;
  std::int64_t price_[kSecurities];
};

}  // namespace

// The logon and logout are always added, so count 0 or 1 still yields two messages; count 3000
// yields the logon, 2998 messages and the logout.
std::vector<SessionMessage> exchangeSession(std::size_t count, unsigned seed, bool refreshesOnly) {
  SessionWriter writer(seed);
  std::vector<SessionMessage> session;
  session.reserve(count);
  session.push_back(writer.logon());
  while (session.size() + 1 < count) session.push_back(refreshesOnly ? writer.refresh() : writer.any());
  session.push_back(writer.logout());
  return session;
}

}  // namespace fasttest
