#include "actions/recovery_action_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/loopback.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// The text of one decoded incremental packet with the given number.
std::string Packet(int seq, int session = 7) {
  return "{\"MsgSeqNum\": " + std::to_string(seq) + ", \"MsgSize\": 28, \"MsgFlags\": \"0x8\", \"SendingTime\": " +
         std::to_string(1000 + seq) + "}, {\"TransactTime\": 5, \"ExchangeTradingSessionID\": " +
         std::to_string(session) + "}";
}

// A session message as the recovery client writes it.
std::string Session(const char* name, int seq) {
  return "{\"MsgSeqNum\": " + std::to_string(seq) +
         ", \"MsgSize\": 24, \"MsgFlags\": \"0x0\", \"SendingTime\": 9}, {\"blockLength\": 0, \"templateId\": 1000, "
         "\"schemaId\": 19780, \"version\": 8}, {\"Name\": \"" +
         name + "\", \"sbeTemplateId\": 1000}";
}

// Lines joined the way the JSON formatter writes its array.
std::string JsonFile(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ",\n" : "") + items[i];
  return out + "]";
}

struct CheckRun {
  std::string out;  // Info lines
  std::string err;  // Error lines
};

class RecoveryActionTest : public ::testing::Test {
 protected:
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
    return {(dir_ / "recovery.txt").string(), {(dir_ / "incremental.txt").string()}};
  }
  TempDir dir_;
};

TEST_F(RecoveryActionTest, AllReplayedMessagesFoundWritesOnlyTheRangeLine) {
  auto run = Check(5, 7, Files({Packet(5), Packet(6), Packet(7)}, {Packet(4), Packet(5), Packet(6), Packet(7)}));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "TCP Recovery cheched in range: 5 - 7\n");
}

TEST_F(RecoveryActionTest, MessageMissingFromIncrementalIsReportedAndLaterOnesStillFound) {
  auto run = Check(5, 7, Files({Packet(5), Packet(6), Packet(7)}, {Packet(7), Packet(5)}));
  EXPECT_EQ(run.err, "ERROR: Recovery message not found in Incremental dump file! Line: 2, Recovery msg: " +
                         Packet(6) + "\n");
}

TEST_F(RecoveryActionTest, SameNumberWithOtherContentDoesNotCount) {
  auto run = Check(5, 5, Files({Packet(5)}, {Packet(5, 8)}));
  EXPECT_EQ(run.err, "ERROR: Recovery message not found in Incremental dump file! Line: 1, Recovery msg: " +
                         Packet(5) + "\n");
}

TEST_F(RecoveryActionTest, ExtraDataAheadOfTheIncrementalPacketIsAllowed) {
  auto run = Check(5, 5, Files({Packet(5)}, {"{\"ts\": 123}, " + Packet(5)}));
  EXPECT_EQ(run.err, "");
}

TEST_F(RecoveryActionTest, NumbersMatchExactly) {
  // 10 and 100 begin with the digits of 1 but are other numbers.
  auto run = Check(1, 1, Files({Packet(10), Packet(100)}, {Packet(1), Packet(10), Packet(100)}));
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
  EXPECT_EQ(run.err, "");
}

TEST_F(RecoveryActionTest, EveryNumberTheReplayLacksIsReported) {
  auto run = Check(5, 9, Files({Packet(5), Packet(7), Packet(9)}, {Packet(5), Packet(7), Packet(9)}));
  EXPECT_EQ(run.err,
            "ERROR: There is no message with MsgSeqNum = 6 in recovery dump.\n"
            "ERROR: There is no message with MsgSeqNum = 8 in recovery dump.\n");
}

TEST_F(RecoveryActionTest, ReportsComeInNumberOrder) {
  auto run = Check(5, 7, Files({Packet(5), Packet(7)}, {}));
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
  EXPECT_EQ(run.err, each);
  EXPECT_EQ(run.out, "TCP Recovery cheched in range: 5 - 7\n");
  run = Check(5, 7, Files({Session("Logon", 1), Session("Logout", 2)}, {Packet(5), Packet(6), Packet(7)}));
  EXPECT_EQ(run.err, each);
  // An empty recovery file, and an open range (no end: 1000 numbers past the first).
  run = Check(5, 7, Files({}, {Packet(5)}));
  EXPECT_EQ(run.err, each);
  run = Check(5, 0, Files({}, {}));
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1001);
  EXPECT_NE(run.err.find("MsgSeqNum = 1005 in recovery dump.\n"), std::string::npos);
}

TEST_F(RecoveryActionTest, NoIncrementalFiles) {
  auto config = Files({Packet(5)}, {Packet(5)});
  config.incremental_files.clear();
  auto run = Check(5, 5, config);
  EXPECT_EQ(run.err, "There is no incremental dump files.\n");
  EXPECT_EQ(run.out, "TCP Recovery cheched in range: 5 - 5\n");
}

TEST_F(RecoveryActionTest, MissingRecoveryFile) {
  auto config = Files({Packet(5)}, {Packet(5)});
  config.tcp_recovery_file = (dir_ / "absent.txt").string();
  auto run = Check(5, 5, config);
  EXPECT_EQ(run.err, "Can't open log file: " + config.tcp_recovery_file +
                         "\nERROR: There is no message with MsgSeqNum = 5 in recovery dump.\n");
}

TEST_F(RecoveryActionTest, MissingIncrementalFile) {
  auto config = Files({Packet(5), Packet(6)}, {});
  config.incremental_files = {(dir_ / "absent.txt").string()};
  auto run = Check(5, 6, config);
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
  EXPECT_NE(run.err.find("not found in Incremental dump file"), std::string::npos);
}

TEST(RecoveryActionRange, EndZeroMeansAThousandAndAnEndBelowTheBeginningIsRefused) {
  std::ostringstream info;
  Log::Logger logger(info, false);
  {
    Actions::RecoveryAction a(logger);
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
            a.SetRange(100, 99);
          } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid recovery action range.");
            throw;
          }
        },
        std::invalid_argument);
  }
  EXPECT_EQ(info.str(),
            "TCP Recovery cheched in range: 100 - 1100\n"
            "TCP Recovery cheched in range: 100 - 100\n"
            "TCP Recovery cheched in range: 0 - 0\n");
}

}  // namespace
