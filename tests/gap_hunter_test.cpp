// The gap hunter fed with messages encoded and decoded through the FAST layer
// on the shared test templates: the exact gap, order and reset lines with both
// printers, the delay lines, the statistics averages and the time parsing.

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <regex>
#include <sstream>

#include "fast/codecs/generic_message_builder.h"
#include "fast/codecs/header_analyzer.h"
#include "fast/codecs/streaming_assembler.h"
#include "feedhound_config.h"
#include "log/lock_logger.h"
#include "message_handlers/decode_sending_time.h"
#include "message_handlers/gap_hunter.h"
#include "message_handlers/message_counter.h"
#include "support/fast_test_encoder.h"
#include "support/loopback.h"

namespace {

namespace pt = boost::posix_time;
namespace gd = boost::gregorian;
using fasttest::Entries;
using fasttest::Fields;

constexpr QuickFAST::template_id_t kRefresh = 1;
constexpr QuickFAST::template_id_t kSequenceReset = 4;
constexpr QuickFAST::template_id_t kHeartbeat = 5;
constexpr QuickFAST::template_id_t kNoFields = 120;

// 2025-03-04 10:15:30 plus `ms`, as the FIX digits a feed sends, and as text.
uint64_t SendingTime(int ms) { return 20250304101530000ull + static_cast<uint64_t>(ms); }
const pt::ptime kSecond(gd::date(2025, gd::Mar, 4), pt::time_duration(10, 15, 30));

const std::regex kStatLine(R"(\d{4}-\w{3}-\d{2} [\d:.]+: \d+, \d+, \d+, -?\d+\.\d{3}, -?\d+\.\d{3})");

// The statistics lines of the feed's own counter in `out`.
std::vector<std::string> StatLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (std::regex_match(l, kStatLine)) lines.push_back(l);
  return lines;
}

// `out` without the lines of the feed's own counter, whose thread runs with
// stat_collector whatever else is set.
std::string WithoutStatistics(const std::string& out) {
  std::string rest;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (!std::regex_match(l, kStatLine) && !l.starts_with("Format: local time: ")) rest += l + "\n";
  return rest;
}

// A hunter on string streams, fed FAST bytes through the streaming assembler;
// receive times come from `base_` plus the milliseconds each message gives.
class GapHunterTest : public ::testing::Test {
 protected:
  void Build(int64_t statsPeriodMs = 1000) {
    hunter_ = std::make_unique<GapHunter>(false, false, out_, counter_, "FEED", statsPeriodMs, flags_, logger_);
    hunter_->SetClock([this] { return now_; });
    builder_ = std::make_unique<QuickFAST::Codecs::GenericMessageBuilder>(*hunter_);
    assembler_ = std::make_unique<QuickFAST::Codecs::StreamingAssembler>(registry_, analyzer_, *builder_);
    assembler_->decoder().setResetOnMessage(true);
    encoder_.setResetOnMessage(true);
  }
  void TearDown() override { Destroy(); }
  void Destroy() {
    assembler_.reset();
    builder_.reset();
    hunter_.reset();
  }

  void Receive(int receivedMs, QuickFAST::template_id_t id, const Fields& fields) {
    now_ = base_ + pt::milliseconds(receivedMs);
    const std::string bytes = encoder_.encode(id, fields);
    ASSERT_TRUE(assembler_->decodeBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  }
  void Heartbeat(uint64_t seqNum, int ms) {
    Receive(ms, kHeartbeat, {{"MsgSeqNum", seqNum}, {"SendingTime", SendingTime(ms)}});
  }
  void Reset(uint64_t newSeqNo, int ms) {
    Receive(ms, kSequenceReset, {{"MsgSeqNum", 1u}, {"SendingTime", SendingTime(ms)}, {"NewSeqNo", newSeqNo}});
  }
  // A gap, an out-of-order number that comes twice, a duplicate, a reset and
  // a gap after it.
  void Story() {
    const std::pair<uint64_t, int> numbered[] = {{10, 10}, {11, 11}, {15, 15}, {12, 20}, {12, 21}, {11, 22}, {16, 23}};
    for (const auto& [seqNum, ms] : numbered) Heartbeat(seqNum, ms);
    Reset(100, 30);
    Heartbeat(100, 40);
    Heartbeat(103, 43);
  }
  std::string At(int ms) const { return pt::to_simple_string(base_ + pt::milliseconds(ms)); }

  std::string Out() {
    std::scoped_lock lock(out_);
    return outStream_.str();
  }

  FeedhoundFlags flags_;
  std::ostringstream outStream_;
  std::ostringstream logStream_;
  Log::LockWriter<std::ostream> out_{outStream_};
  Log::Logger logger_{logStream_, true};  // errors repeated into logStream_
  std::shared_ptr<MessageCounter> counter_;
  pt::ptime base_ = kSecond;
  pt::ptime now_ = kSecond;
  QuickFAST::Codecs::TemplateRegistryPtr registry_ = fasttest::loadTemplates();
  fasttest::Encoder encoder_{registry_};
  QuickFAST::Codecs::NoHeaderAnalyzer analyzer_;
  std::unique_ptr<GapHunter> hunter_;
  std::unique_ptr<QuickFAST::Codecs::GenericMessageBuilder> builder_;
  std::unique_ptr<QuickFAST::Codecs::StreamingAssembler> assembler_;
};

TEST_F(GapHunterTest, ImmediatePrinterReportsGapsOrderDuplicatesAndResets) {
  flags_.analyse_gaps = true;
  flags_.check_order = true;
  Build();
  Story();
  EXPECT_EQ(Out(),
            At(15) + ": Period: [2025-03-04 10:15:30.011, 2025-03-04 10:15:30.015], Gap: (11, 15), Gap size: 3\n"
            "Overall: received=3, lost=3, packet loss=50.00000 %\n" +
            At(20) + ": SendingTime: 2025-03-04 10:15:30.020, Incorrect message order: (prev. MsgSeqNum=15, 12)\n" +
            At(21) + ": SendingTime: 2025-03-04 10:15:30.021, Incorrect message order: (prev. MsgSeqNum=15, 12)\n" +
            At(22) + ": SendingTime: 2025-03-04 10:15:30.022, Message duplicate: (prev. MsgSeqNum=15, 11)\n"
            "20250304101530030 SequenceReset, NewSeqNo= 100\n" +
            At(43) + ": Period: [2025-03-04 10:15:30.040, 2025-03-04 10:15:30.043], Gap: (100, 103), Gap size: 2\n"
            "Overall: received=10, lost=5, packet loss=33.33333 %\n");
  // The log gets every event too, with the feed's name.
  EXPECT_NE(logStream_.str().find(At(20) + ": FEED, SendingTime: 2025-03-04 10:15:30.020, Incorrect message order"),
            std::string::npos);
}

TEST_F(GapHunterTest, DelayedPrinterFillsGapsWithLateNumbersOnce) {
  flags_.analyse_gaps = true;
  // Receive times an hour ahead: the printer holds every gap until it goes.
  base_ = pt::microsec_clock::universal_time() + pt::hours(1);
  Build();
  Story();
  EXPECT_EQ(Out(), "20250304101530030 SequenceReset, NewSeqNo= 100\n");
  Destroy();
  EXPECT_EQ(Out(),
            "20250304101530030 SequenceReset, NewSeqNo= 100\n" + At(15) +
            ": Period: [2025-03-04 10:15:30.011, 2025-03-04 10:15:30.015], Gap: (11, 15), Gap size: 2, "
            "Out-Of-Order SeqNums: 12, \n"
            "Overall: received=10, lost=2, packet loss=16.66667 %\n" +
            At(43) + ": Period: [2025-03-04 10:15:30.040, 2025-03-04 10:15:30.043], Gap: (100, 103), Gap size: 2\n"
            "Overall: received=10, lost=4, packet loss=28.57143 %\n");
}

TEST_F(GapHunterTest, DelayedPrinterDropsAGapLateMessagesFilled) {
  flags_.analyse_gaps = true;
  base_ = pt::microsec_clock::universal_time() + pt::hours(1);
  Build();
  for (uint64_t seqNum : {1, 2, 5, 4, 3, 6}) Heartbeat(seqNum, 0);
  Destroy();
  EXPECT_EQ(Out(), "");
}

TEST_F(GapHunterTest, MessagesWithoutSequenceNumbersLeaveTheTrackingAlone) {
  flags_.analyse_gaps = true;
  flags_.check_order = true;
  Build();
  Heartbeat(7, 1);
  Receive(2, kNoFields, {});  // no MessageType, no MsgSeqNum: counted, nothing else
  Heartbeat(9, 3);
  EXPECT_EQ(Out(), At(3) + ": Period: [2025-03-04 10:15:30.001, 2025-03-04 10:15:30.003], Gap: (7, 9), Gap size: 1\n"
                           "Overall: received=3, lost=1, packet loss=25.00000 %\n");
}

TEST_F(GapHunterTest, AResetWithoutNewSeqNoRestartsTrackingAtAnyNumber) {
  flags_.analyse_gaps = true;
  flags_.check_order = true;
  Build();
  Heartbeat(50, 1);
  Heartbeat(51, 2);
  Reset(0, 3);
  Heartbeat(60, 4);  // accepted whatever its number
  Heartbeat(50, 5);  // forgotten by the reset: out of order, not a duplicate
  EXPECT_EQ(Out(), "20250304101530003 SequenceReset, NewSeqNo= 0\n" + At(5) +
                       ": SendingTime: 2025-03-04 10:15:30.005, Incorrect message order: (prev. MsgSeqNum=60, 50)\n");
}

TEST_F(GapHunterTest, DelayLinesFromFile) {
  flags_.from_file = true;
  flags_.stat_collector = true;
  flags_.check_order = true;
  counter_ = std::make_shared<MessageCounter>(out_, 1000);
  Build();
  Receive(300, kRefresh,
          {{"MsgSeqNum", 1u},
           {"SendingTime", SendingTime(250)},
           {"MDEntries", Entries{{{"MDUpdateAction", 0u}, {"MDEntryType", "0"}, {"MDEntryTime", 101530000u}},
                                 {{"MDUpdateAction", 0u}, {"MDEntryType", "1"}, {"MDEntryTime", 101529250u}},
                                 {{"MDUpdateAction", 0u}, {"MDEntryType", "J"}, {"MDEntryTime", 0u}}}}});
  Heartbeat(2, 400);
  // An entry dated the day before, and an early hour that lost its leading zero.
  Receive(500, kRefresh,
          {{"MsgSeqNum", 3u},
           {"SendingTime", SendingTime(500)},
           {"MDEntries", Entries{{{"MDUpdateAction", 0u}, {"MDEntryType", "2"}, {"MDEntryDate", 20250303u},
                                  {"MDEntryTime", 101530500u}},
                                 {{"MDUpdateAction", 0u}, {"MDEntryType", "2"}, {"MDEntryTime", 91112123u}}}}});
  const int64_t day = 24LL * 3600 * 1000000;
  const int64_t early = ((10 * 60 + 15) * 60 + 30) * 1000000LL + 500000 - ((9 * 60 + 11) * 60 + 12) * 1000000LL - 123000;
  EXPECT_EQ(WithoutStatistics(Out()), "2025-03-04 10:15:30.250, 625000\n"
                   "2025-03-04 10:15:30.400, 0\n"
                   "2025-03-04 10:15:30.500, " + std::to_string((day + early) / 2) + "\n");
  EXPECT_EQ(counter_->Count(), 3u);
}

TEST_F(GapHunterTest, GateDelayLeavesOutDeletedLevels) {
  flags_.from_file = true;
  flags_.stat_collector = true;
  flags_.check_order = true;
  Build();
  // Each entry is 1 s, 2 s, ... before the sending time; the line shows
  // which of them were averaged.
  auto entry = [](unsigned action, const char* type, unsigned secId, unsigned depth, unsigned level, unsigned secondsBefore) {
    return Fields{{"MDUpdateAction", action}, {"MDEntryType", type}, {"SecurityID", secId}, {"MarketDepth", depth},
                  {"MDPriceLevel", level}, {"MDEntryTime", 101530000u - secondsBefore * 1000u}};
  };
  struct Case {
    const char* what;
    Entries entries;
    int64_t expected;
  };
  const Case cases[] = {
      {"only deletes", {entry(2, "0", 7, 10, 1, 1), entry(2, "1", 7, 10, 2, 2)}, 0},
      {"levels from depth minus deletes upward are left out",
       {entry(2, "0", 7, 10, 10, 9), entry(0, "0", 7, 10, 9, 1), entry(0, "0", 7, 10, 8, 3)}, 3000000},
      {"another entry type or security is not affected",
       {entry(2, "0", 7, 10, 10, 9), entry(0, "1", 7, 10, 9, 1), entry(0, "0", 8, 10, 9, 3)}, 2000000},
      {"a change at the last level is left out", {entry(1, "0", 7, 5, 5, 1), entry(1, "0", 7, 5, 4, 3)}, 3000000},
      {"more deletes than depth exclude nothing",
       {entry(2, "0", 7, 1, 1, 9), entry(2, "0", 7, 1, 1, 9), entry(0, "0", 7, 1, 1, 4)}, 4000000},
      {"other actions count", {entry(5, "0", 7, 10, 10, 2)}, 2000000},
  };
  uint64_t seqNum = 1;
  std::string expected;
  for (const Case& c : cases) {
    Receive(0, kRefresh, {{"MsgSeqNum", seqNum++}, {"SendingTime", SendingTime(0)}, {"MDEntries", c.entries}});
    expected += "2025-03-04 10:15:30.000, " + std::to_string(c.expected) + "\n";
    EXPECT_EQ(WithoutStatistics(Out()), expected) << c.what;
  }
}

TEST_F(GapHunterTest, TimesThatDoNotParseSkipOnlyThatMessagesDelay) {
  flags_.from_file = true;
  flags_.stat_collector = true;
  flags_.check_order = true;
  Build();
  // Before any sending time parsed there is nothing to measure a gate delay against.
  Receive(0, kRefresh, {{"MsgSeqNum", 1u}, {"SendingTime", 2025030410153ull},
                        {"MDEntries", Entries{{{"MDUpdateAction", 0u}, {"MDEntryType", "0"}, {"MDEntryTime", 0u}}}}});
  // Month 13.
  Receive(0, kHeartbeat, {{"MsgSeqNum", 2u}, {"SendingTime", 20251304101530000ull}});
  // A good sending time, an entry date that is no date.
  Receive(0, kRefresh, {{"MsgSeqNum", 4u}, {"SendingTime", SendingTime(0)},
                        {"MDEntries", Entries{{{"MDUpdateAction", 0u}, {"MDEntryType", "0"}, {"MDEntryDate", 20250399u},
                                               {"MDEntryTime", 101529000u}}}}});
  // Reception goes on: the next message is measured, the gap is reported.
  Receive(0, kRefresh, {{"MsgSeqNum", 5u}, {"SendingTime", SendingTime(0)},
                        {"MDEntries", Entries{{{"MDUpdateAction", 0u}, {"MDEntryType", "0"}, {"MDEntryTime", 101529000u}}}}});
  EXPECT_EQ(WithoutStatistics(Out()), "2025030410153, 0\n"
                   "2025-13-04 10:15:30.000, 0\n"
                   "2025-03-04 10:15:30.000, 0\n" +
                       At(0) + ": Period: [2025-13-04 10:15:30.000, 2025-03-04 10:15:30.000], Gap: (2, 4), Gap size: 1\n"
                       "Overall: received=3, lost=1, packet loss=25.00000 %\n"
                       "2025-03-04 10:15:30.000, 1000000\n");
  const std::string log = logStream_.str();
  EXPECT_NE(log.find("Delay skipped, the SendingTime 2025-13-04 10:15:30.000 does not parse: "), std::string::npos);
  EXPECT_NE(log.find("Delay skipped, the entry time of SendingTime 2025-03-04 10:15:30.000 does not parse: "),
            std::string::npos);
}

// An entry time that parses but lies more than a year from the sending time
// is a bad stamp: it costs its message the gate delay, as a time that does not
// parse does, however many such entries the message holds.
TEST_F(GapHunterTest, EntryTimesTooFarFromTheSendingTimeSkipThatMessagesDelay) {
  flags_.from_file = true;
  flags_.stat_collector = true;
  flags_.check_order = true;
  Build();
  auto dated = [](uint64_t date, uint64_t time) {
    return Fields{{"MDUpdateAction", 0u}, {"MDEntryType", "0"}, {"MDEntryDate", date}, {"MDEntryTime", time}};
  };
  struct Case {
    const char* what;
    uint64_t sendingTime;
    Entries entries;
    std::string line;  // what the delay line shows
    bool unreal;       // whether the log tells why the delay was skipped
  };
  const Entries ancient(34, dated(14000101u, 0u));
  const Case cases[] = {
      {"34 entries of 1400 against a SendingTime of 9999, whose sum passes 64 bits", 99991231235959000ull, ancient,
       "9999-12-31 23:59:59.000, 0", true},
      {"367 days old", SendingTime(0), {dated(20240302u, 101530000u)}, "2025-03-04 10:15:30.000, 0", true},
      {"367 days ahead", SendingTime(0), {dated(20260306u, 101530000u)}, "2025-03-04 10:15:30.000, 0", true},
      {"366 days old still counts", SendingTime(0), {dated(20240303u, 101530000u)},
       "2025-03-04 10:15:30.000, " + std::to_string(366LL * 24 * 3600 * 1000000), false},
      {"one bad entry among good ones", SendingTime(0),
       {dated(20250304u, 101529000u), dated(14000101u, 0u)}, "2025-03-04 10:15:30.000, 0", true},
  };
  uint64_t seqNum = 1;
  for (const Case& c : cases) {
    const std::string before = WithoutStatistics(Out());
    const size_t logged = logStream_.str().size();
    Receive(0, kRefresh, {{"MsgSeqNum", seqNum++}, {"SendingTime", c.sendingTime}, {"MDEntries", c.entries}});
    EXPECT_EQ(WithoutStatistics(Out()), before + c.line + "\n") << c.what;
    const std::string log = logStream_.str().substr(logged);
    EXPECT_EQ(log.find(" is not a real one: the entry time ") != std::string::npos, c.unreal) << c.what << ": " << log;
  }
  EXPECT_NE(logStream_.str().find("Delay skipped, the entry time of SendingTime 9999-12-31 23:59:59.000 is not a "
                                  "real one: the entry time 1400-Jan-01 00:00:00 is more than 366 days from it"),
            std::string::npos)
      << logStream_.str();
}

TEST_F(GapHunterTest, StatisticsLineAveragesNetAndGateDelays) {
  flags_.stat_collector = true;
  Build(300);
  // Net delays 2 ms and 4 ms; one gate delay of 1.5 s (the heartbeat has none).
  auto batch = [this](uint64_t first) {
    Receive(2, kRefresh,
            {{"MsgSeqNum", first}, {"SendingTime", SendingTime(0)},
             {"MDEntries", Entries{{{"MDUpdateAction", 0u}, {"MDEntryType", "0"}, {"MDEntryTime", 101528500u}}}}});
    Receive(4, kHeartbeat, {{"MsgSeqNum", first + 1}, {"SendingTime", SendingTime(0)}});
  };
  // A period's sums are reset just after its line; add right after a line
  // so the whole batch falls into one period (retried should the thread lag).
  bool seen = false;
  std::string last;
  for (int attempt = 0; attempt < 3 && !seen; ++attempt) {
    const size_t before = StatLines(Out()).size();
    ASSERT_TRUE(testsupport::WaitFor([&] { return StatLines(Out()).size() > before; }, std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    batch(10 * static_cast<uint64_t>(attempt) + 1);
    const size_t after = StatLines(Out()).size();
    ASSERT_TRUE(testsupport::WaitFor([&] { return StatLines(Out()).size() > after; }, std::chrono::seconds(5)));
    last = StatLines(Out())[after];
    seen = last.ends_with(", 3.000, 1500.000");
  }
  EXPECT_TRUE(seen) << last;
}

TEST_F(GapHunterTest, ConsumerInterface) {
  Build();
  EXPECT_FALSE(hunter_->reportDecodingError("bad pmap"));
  EXPECT_FALSE(hunter_->reportCommunicationError("socket closed"));
  EXPECT_TRUE(hunter_->wantLog(QuickFAST::Common::Logger::QF_LOG_WARNING));
  EXPECT_FALSE(hunter_->wantLog(QuickFAST::Common::Logger::QF_LOG_INFO));
  EXPECT_TRUE(hunter_->logMessage(QuickFAST::Common::Logger::QF_LOG_SERIOUS, "serious"));
  EXPECT_TRUE(hunter_->logMessage(QuickFAST::Common::Logger::QF_LOG_VERBOSE, "chatter"));
  EXPECT_EQ(logStream_.str(), "Decoding error: bad pmap\nCommunication error: socket closed\nserious\n");
}

TEST(GapHunterTimes, NetDelayReformatsTheSendingTime) {
  const pt::ptime now = kSecond + pt::seconds(1);
  struct Case {
    std::string sent;
    std::string text;
    int64_t delay;
  };
  const Case cases[] = {
      {"20250304101530250", "2025-03-04 10:15:30.250", 750000},
      {"202503041015302501", "2025-03-04 10:15:30.2501", 749900},
      {"2025030410153025", "2025030410153025", 0},  // too short: left alone
      {"", "", 0},
  };
  for (const Case& c : cases) {
    std::string text = c.sent;
    pt::ptime parsed;
    EXPECT_EQ(CalcNetDelay(text, parsed, now), c.delay) << c.sent;
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(parsed.is_special(), c.delay == 0) << c.sent;
  }
  std::string bad = "20251304101530250";
  pt::ptime kept = kSecond;
  EXPECT_THROW(CalcNetDelay(bad, kept, now), std::exception);
  EXPECT_EQ(kept, kSecond);
}

TEST(GapHunterTimes, DecodeSendingTimeGivesDigits) {
  auto registry = fasttest::loadTemplates();
  fasttest::Encoder encoder(registry);
  std::string text = "kept";
  DecodeSendingTime(encoder.toMessage(5, {{"MsgSeqNum", 1u}, {"SendingTime", 20250304101530250ull}}), text);
  EXPECT_EQ(text, "20250304101530250");
  text = "kept";
  DecodeSendingTime(encoder.toMessage(120, {}), text);
  EXPECT_EQ(text, "kept");
}

}  // namespace
