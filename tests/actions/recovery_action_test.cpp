/*
 * Tests Actions::RecoveryAction, which checks a recovery dump against incremental dump files over
 * a MsgSeqNum range, writing its range line to the logger's stream and its findings to standard
 * error. Each test writes JSON-array files into a temporary directory, calls Init, SetRange,
 * sometimes SetStopToken, then Run, and compares the captured text. The expectations fix matching
 * by exact number and content, skipping of session messages, report order, the open range end,
 * missing files, and how a stop request cuts the run short.
 */
#include "actions/recovery_action_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <iostream>
#include <sstream>
#include <stop_token>
#include <streambuf>
#include <string>
#include <vector>

#include "support/loopback.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;
using testsupport::WriteFile;

// The text of one decoded incremental packet with the given number.
std::string Packet(int seq, int session = 7) {
  // `session` changes only ExchangeTradingSessionID, so Packet(5, 8) has the number of Packet(5)
  // but other content.
  return "{\"MsgSeqNum\": " + std::to_string(seq) + ", \"MsgSize\": 28, \"MsgFlags\": \"0x8\", \"SendingTime\": " +
         std::to_string(1000 + seq) + "}, {\"TransactTime\": 5, \"ExchangeTradingSessionID\": " +
         std::to_string(session) + "}";
}

// A session message as the recovery client writes it.
std::string Session(const char* name, int seq) {
  // Carries templateId 1000 and its own MsgSeqNum, which may equal a feed packet's number.
  return "{\"MsgSeqNum\": " + std::to_string(seq) +
         ", \"MsgSize\": 24, \"MsgFlags\": \"0x0\", \"SendingTime\": 9}, {\"blockLength\": 0, \"templateId\": 1000, "
         "\"schemaId\": 19780, \"version\": 8}, {\"Name\": \"" +
         name + "\", \"sbeTemplateId\": 1000}";
}

// Lines joined the way the JSON formatter writes its array.
std::string JsonFile(const std::vector<std::string>& items) {
  std::string out = "[";
  // {a, b} gives "[a,\nb]"; an empty list gives "[]".
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ",\n" : "") + items[i];
  return out + "]";
}

struct CheckRun {
  std::string out;  // Info lines
  std::string err;  // Error lines
};

class RecoveryActionTest : public ::testing::Test {
 protected:
  // The action lives in its own block and is destroyed before either stream is read, so anything
  // it writes on its way out is captured too.
  CheckRun Check(int64_t begin, int64_t end, Actions::RecoveryActionConfig config) {
    std::ostringstream info;
    Log::Logger logger(info, false);
    ::testing::internal::CaptureStderr();
    {
      Actions::RecoveryAction action(logger);
      action.Init(config);
      action.SetRange(begin, end);
      action.Run();
    }
    return {info.str(), ::testing::internal::GetCapturedStderr()};
  }
  Actions::RecoveryActionConfig Files(const std::vector<std::string>& recovery,
                                      const std::vector<std::string>& incremental) {
    WriteFile(dir_ / "recovery.txt", JsonFile(recovery));
    WriteFile(dir_ / "incremental.txt", JsonFile(incremental));
    // The config is the recovery file path followed by the list of incremental file paths.
    return {(dir_ / "recovery.txt").string(), {(dir_ / "incremental.txt").string()}};
  }
  TempDir dir_;
};

TEST_F(RecoveryActionTest, AllReplayedMessagesFoundWritesOnlyTheRangeLine) {
  // The incremental file's extra packet 4 lies outside the range and changes nothing.
  auto run = Check(5, 7, Files({Packet(5), Packet(6), Packet(7)}, {Packet(4), Packet(5), Packet(6), Packet(7)}));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "TCP Recovery cheched in range: 5 - 7\n");
}

TEST_F(RecoveryActionTest, MessageMissingFromIncrementalIsReportedAndLaterOnesStillFound) {
  // Incremental packets are found whatever their order; 6 is reported with its line in the
  // recovery file, 2.
  auto run = Check(5, 7, Files({Packet(5), Packet(6), Packet(7)}, {Packet(7), Packet(5)}));
  EXPECT_EQ(run.err, "ERROR: Recovery message not found in Incremental dump file! Line: 2, Recovery msg: " +
                         Packet(6) + "\n");
}

TEST_F(RecoveryActionTest, SameNumberWithOtherContentDoesNotCount) {
  // Same MsgSeqNum, different session ID: the content has to match as well.
  auto run = Check(5, 5, Files({Packet(5)}, {Packet(5, 8)}));
  EXPECT_EQ(run.err, "ERROR: Recovery message not found in Incremental dump file! Line: 1, Recovery msg: " +
                         Packet(5) + "\n");
}

TEST_F(RecoveryActionTest, ExtraDataAheadOfTheIncrementalPacketIsAllowed) {
  // A JSON object ahead of the packet on the incremental line does not stop the match.
  auto run = Check(5, 5, Files({Packet(5)}, {"{\"ts\": 123}, " + Packet(5)}));
  EXPECT_EQ(run.err, "");
}

TEST_F(RecoveryActionTest, NumbersMatchExactly) {
  // 10 and 100 begin with the digits of 1 but are other numbers.
  auto run = Check(1, 1, Files({Packet(10), Packet(100)}, {Packet(1), Packet(10), Packet(100)}));
  // Recovery packets 10 and 100 lie outside the range 1 - 1, so packet 1 counts as absent from the
  // replay.
  EXPECT_EQ(run.err, "ERROR: There is no message with MsgSeqNum = 1 in recovery dump.\n");
  // And 1 in the recovery file is not satisfied by 10 in the incremental one.
  run = Check(1, 1, Files({Packet(1)}, {Packet(10), Packet(100)}));
  EXPECT_EQ(run.err, "ERROR: Recovery message not found in Incremental dump file! Line: 1, Recovery msg: " +
                         Packet(1) + "\n");
}

TEST_F(RecoveryActionTest, SessionMessagesOfBothSidesAreSkipped) {
  // The client's and the server's session messages carry small numbers of
  // their own that must not stand in for the feed's packets 1 to 3.
  auto run = Check(1, 3,
                   Files({Session("Logon", 1), Session("Logon", 1), Session("MarketDataRequest", 2), Packet(1),
                          Packet(2), Packet(3), Session("Logout", 2), Session("Logout", 3)},
                         {Packet(1), Packet(2), Packet(3)}));
  // No reports: the session messages numbered 1 to 3 are neither matched nor taken for the packets
  // 1 to 3.
  EXPECT_EQ(run.err, "");
}

TEST_F(RecoveryActionTest, EveryNumberTheReplayLacksIsReported) {
  // Packets 6 and 8 are absent from the replay, and each gets its own line.
  auto run = Check(5, 9, Files({Packet(5), Packet(7), Packet(9)}, {Packet(5), Packet(7), Packet(9)}));
  EXPECT_EQ(run.err,
            "ERROR: There is no message with MsgSeqNum = 6 in recovery dump.\n"
            "ERROR: There is no message with MsgSeqNum = 8 in recovery dump.\n");
}

TEST_F(RecoveryActionTest, ReportsComeInNumberOrder) {
  auto run = Check(5, 7, Files({Packet(5), Packet(7)}, {}));
  // Reports follow MsgSeqNum: 5 is not found in the incremental file, 6 is absent from the replay,
  // 7 is not found; the line numbers 1 and 2 are positions in the recovery file.
  EXPECT_EQ(run.err, "ERROR: Recovery message not found in Incremental dump file! Line: 1, Recovery msg: " +
                         Packet(5) +
                         "\n"
                         "ERROR: There is no message with MsgSeqNum = 6 in recovery dump.\n"
                         "ERROR: Recovery message not found in Incremental dump file! Line: 2, Recovery msg: " +
                         Packet(7) + "\n");
}

TEST_F(RecoveryActionTest, ReplayWithNoneOfTheRangeReportsEveryNumber) {
  const std::string each =
      "ERROR: There is no message with MsgSeqNum = 5 in recovery dump.\n"
      "ERROR: There is no message with MsgSeqNum = 6 in recovery dump.\n"
      "ERROR: There is no message with MsgSeqNum = 7 in recovery dump.\n";
  // Packets outside the range only, and a reply with nothing but its session messages.
  auto run = Check(5, 7, Files({Packet(1), Packet(2)}, {Packet(5)}));
  // The range line is written even when every number is reported.
  EXPECT_EQ(run.err, each);
  EXPECT_EQ(run.out, "TCP Recovery cheched in range: 5 - 7\n");
  run = Check(5, 7, Files({Session("Logon", 1), Session("Logout", 2)}, {Packet(5), Packet(6), Packet(7)}));
  EXPECT_EQ(run.err, each);
  // An empty recovery file, and an open range (no end: 1000 numbers past the first).
  run = Check(5, 7, Files({}, {Packet(5)}));
  EXPECT_EQ(run.err, each);
  // End 0 makes the range 5 - 1005, i.e. 1001 numbers and one report each; the last is 1005.
  run = Check(5, 0, Files({}, {}));
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1001);
  EXPECT_NE(run.err.find("MsgSeqNum = 1005 in recovery dump.\n"), std::string::npos);
}

TEST_F(RecoveryActionTest, NoIncrementalFiles) {
  auto config = Files({Packet(5)}, {Packet(5)});
  config.incremental_files.clear();
  auto run = Check(5, 5, config);
  // With no incremental files there is one line without the ERROR prefix and no report per
  // message, yet the range line still appears.
  EXPECT_EQ(run.err, "There is no incremental dump files.\n");
  EXPECT_EQ(run.out, "TCP Recovery cheched in range: 5 - 5\n");
}

TEST_F(RecoveryActionTest, MissingRecoveryFile) {
  auto config = Files({Packet(5)}, {Packet(5)});
  config.tcp_recovery_file = (dir_ / "absent.txt").string();
  auto run = Check(5, 5, config);
  // An unopenable recovery file is reported and then treated as empty, so 5 is reported as absent.
  EXPECT_EQ(run.err, "Can't open log file: " + config.tcp_recovery_file +
                         "\nERROR: There is no message with MsgSeqNum = 5 in recovery dump.\n");
}

TEST_F(RecoveryActionTest, MissingIncrementalFile) {
  auto config = Files({Packet(5), Packet(6)}, {});
  config.incremental_files = {(dir_ / "absent.txt").string()};
  auto run = Check(5, 6, config);
  // An unopenable incremental file is reported, and then every recovery message is reported as not
  // found.
  EXPECT_EQ(run.err, "Can't open log file: " + config.incremental_files[0] +
                         "\nERROR: Recovery message not found in Incremental dump file! Line: 1, Recovery msg: " +
                         Packet(5) + "\nERROR: Recovery message not found in Incremental dump file! Line: 2, " +
                         "Recovery msg: " + Packet(6) + "\n");
}

TEST_F(RecoveryActionTest, OnlyTheFirstIncrementalFileIsSearched) {
  auto config = Files({Packet(5)}, {});
  WriteFile(dir_ / "second.txt", JsonFile({Packet(5)}));
  config.incremental_files.push_back((dir_ / "second.txt").string());
  auto run = Check(5, 5, config);
  // The second file holds packet 5, yet it is still reported: only the first incremental file is
  // read.
  EXPECT_NE(run.err.find("not found in Incremental dump file"), std::string::npos);
}

TEST_F(RecoveryActionTest, AStopEndsTheCheckBetweenLines) {
  // One of the files is a pipe: the check waits for each of its lines and,
  // without the stop, would end only when the pipe closes.
  for (const bool recovery_piped : {true, false}) {
    SCOPED_TRACE(recovery_piped ? "recovery file" : "incremental file");
    TempDir dir;
    WriteFile(dir / "file.txt", JsonFile({Packet(5), Packet(6)}));
    std::future<void> run;  // before the pipe: a reader still in its open is let go first
    testsupport::PipeWriter pipe(dir / "pipe");
    const std::string piped = pipe.path().string(), plain = (dir / "file.txt").string();
    const Actions::RecoveryActionConfig config{recovery_piped ? piped : plain, {recovery_piped ? plain : piped}};
    std::ostringstream info;
    Log::Logger logger(info, false);
    std::stop_source stop;
    ::testing::internal::CaptureStderr();
    run = std::async(std::launch::async, [&] {
      Actions::RecoveryAction action(logger);
      action.Init(config);
      action.SetRange(5, 6);
      action.SetStopToken(stop.get_token());
      action.Run();
    });
    // Packet 4 lies outside the range; the action reads it and then waits for the next line.
    EXPECT_TRUE(pipe.Open());
    EXPECT_TRUE(pipe.Line(Packet(4)));
    stop.request_stop();
    // Packet 4 keeps being sent until the run ends or two seconds pass, because the stop is
    // noticed only between lines and the reader needs more lines to get there.
    EXPECT_TRUE(pipe.FeedUntil(Packet(4), [&] { return run.wait_for(0ms) == std::future_status::ready; }, 2s));
    pipe.Close();
    run.wait();
    // Cut short, it reports nothing it did not read through, and says that
    // it did not check the range to its end.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Neither 5 nor 6 was seen, yet neither is reported; the stopped line replaces the range line.
    EXPECT_EQ(info.str(), "TCP Recovery check stopped before its end in range: 5 - 6\n");
  }
}

// Standard error that requests a stop once it has taken `limit` lines.
class StopAfterLines : public std::streambuf {
 public:
  StopAfterLines(std::stop_source stop, int limit) : stop_(std::move(stop)), limit_(limit) {}
  int lines() const { return lines_; }

 protected:
  // No buffer is set, so each character comes here: the stream only counts newlines and requests
  // the stop at the limit-th one. Returning not_eof keeps std::cerr from going into a failed
  // state.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::to_int_type('\n')) && ++lines_ >= limit_) stop_.request_stop();
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // Routes every character of a bulk write through overflow, so newlines written in bulk are
    // counted too.
    for (std::streamsize i = 0; i < n; ++i) overflow(traits_type::to_int_type(s[i]));
    return n;
  }

 private:
  std::stop_source stop_;
  int limit_;
  int lines_ = 0;
};

TEST_F(RecoveryActionTest, AStopEndsTheReportBetweenNumbers) {
  // Five million numbers that the replay lacks: one report each, unless stopped.
  const auto config = Files({}, {});
  for (const int limit : {0, 100}) {
    SCOPED_TRACE(limit);
    std::stop_source stop;
    // With limit 0 the stop is requested before the check, and ++lines_ >= 0 would otherwise fire
    // on the first newline.
    if (limit == 0) stop.request_stop();  // before the check runs
    StopAfterLines err(stop, limit);
    std::ostringstream info;
    Log::Logger logger(info, false);
    std::streambuf* const before = std::cerr.rdbuf(&err);
    {
      Actions::RecoveryAction action(logger);
      action.Init(config);
      action.SetRange(1, 5'000'000);
      action.SetStopToken(stop.get_token());
      action.Run();
    }
    std::cerr.rdbuf(before);
    // Exactly `limit` lines means the stop is tested before each report: none after a stop made in
    // advance, and none past the hundredth.
    EXPECT_EQ(err.lines(), limit);
    EXPECT_EQ(info.str(), "TCP Recovery check stopped before its end in range: 1 - 5000000\n");
  }
}

TEST_F(RecoveryActionTest, AStopAfterTheLastNumberLeavesTheRangeLine) {
  // The check was whole: a stop that comes before the action goes away
  // changes nothing it says.
  const auto config = Files({Packet(5)}, {Packet(5)});
  std::stop_source stop;
  std::ostringstream info;
  Log::Logger logger(info, false);
  ::testing::internal::CaptureStderr();
  {
    Actions::RecoveryAction action(logger);
    action.Init(config);
    action.SetRange(5, 5);
    action.SetStopToken(stop.get_token());
    action.Run();
    // The stop comes after Run but before the action is destroyed.
    stop.request_stop();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(info.str(), "TCP Recovery cheched in range: 5 - 5\n");
}

TEST(RecoveryActionRange, EndZeroMeansAThousandAndAnEndBelowTheBeginningIsRefused) {
  std::ostringstream info;
  Log::Logger logger(info, false);
  {
    Actions::RecoveryAction a(logger);
    // End 0 becomes 100 + 1000, as the first expected line shows.
    a.SetRange(100, 0);
  }
  {
    Actions::RecoveryAction a(logger);
    a.SetRange(100, 100);
  }
  {
    Actions::RecoveryAction a(logger);
    EXPECT_THROW(
        {
          try {
            // The inner try checks the message and then rethrows, so EXPECT_THROW still sees the
            // exception type.
            a.SetRange(100, 99);
          } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid recovery action range.");
            throw;
          }
        },
        std::invalid_argument);
  }
  // The third action never got a range, since SetRange threw, yet it still writes a range line,
  // with 0 - 0.
  EXPECT_EQ(info.str(),
            "TCP Recovery cheched in range: 100 - 1100\n"
            "TCP Recovery cheched in range: 100 - 100\n"
            "TCP Recovery cheched in range: 0 - 0\n");
}

}  // namespace
