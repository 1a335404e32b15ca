// The tcp_recovery mode of the program against the fake recovery server.

#include <gtest/gtest.h>

#include <csignal>

#include "support/fake_recovery_server.h"
#include "support/loopback.h"

namespace {

using namespace std::chrono_literals;
using namespace testsupport;
using namespace testsupport::recovery_json;
using Script = FakeRecoveryServer::Script;

RunResult TcpRecovery(const FakeRecoveryServer& server, const std::string& begin, const std::string& end) {
  return RunProgram({TidewatchBinary(), "tcp_recovery", "-a", server.address(), "--begin", begin, "--end", end});
}

TEST(TcpRecoveryMode, PrintsTheWholeExchangeAsJson) {
  FakeRecoveryServer server(Script::Replay);
  const RunResult run = TcpRecovery(server, "2147483649", "2147483651");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(NormaliseSendingTimes(run.out),
            Array({SentLogon(1), ServerLogon(), SentRequest(2, 2147483649u, 2147483651u), Replayed(2147483649u),
                   Replayed(2147483650u), Replayed(2147483651u), ServerLogout(), SentLogout(3)}));
  ASSERT_TRUE(server.WaitForExchanges(1));
  const auto ex = server.Exchanges()[0];
  EXPECT_TRUE(ex.faults.empty()) << ex.faults.front();
  EXPECT_TRUE(ex.got_logout);
}

TEST(TcpRecoveryMode, RefusedLogonIsReportedAfterWhatWasSent) {
  FakeRecoveryServer server(Script::LogoutForLogon);
  const RunResult run = TcpRecovery(server, "1", "10");
  EXPECT_EQ(NormaliseSendingTimes(run.out), Array({SentLogon(1)}));
  EXPECT_EQ(run.err, "std::exception: Sbe Recovery ERROR: Logon isn't received.\n");
}

TEST(TcpRecoveryMode, UnreachableServer) {
  const RunResult run = RunProgram({TidewatchBinary(), "tcp_recovery", "-a",
                                    "127.0.0.1:" + std::to_string(FreeTcpPort()), "--begin", "1", "--end", "2"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "boost::system::system_error: connect: Connection refused\n");
}

TEST(TcpRecoveryMode, SequenceNumbersOutsideUnsigned32BitsNeverConnect) {
  FakeRecoveryServer server(Script::Replay);
  for (const char* bad : {"12abc", "-5", "4294967296"}) {
    const RunResult begin = TcpRecovery(server, bad, "10");
    EXPECT_EQ(begin.status, 1) << bad;
    EXPECT_NE(begin.err.find("ERROR: "), std::string::npos) << bad;
    const RunResult end = TcpRecovery(server, "1", bad);
    EXPECT_EQ(end.status, 1) << bad;
  }
  EXPECT_EQ(server.Exchanges().size(), 0u);
}

TEST(TcpRecoveryMode, TerminateWhileTheServerIsSilentEndsAtOnce) {
  FakeRecoveryServer server(Script::HoldAfterReplay);
  ChildProcess child({TidewatchBinary(), "tcp_recovery", "-a", server.address(), "--begin", "8", "--end", "9"});
  ASSERT_TRUE(WaitFor([&] { return child.Stdout().find("\"MsgSeqNum\": 9") != std::string::npos; }));
  child.Signal(SIGTERM);
  const auto status = child.Wait(1s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  // No Logout after a stop; the stop line starts a line of its own and the
  // array is closed behind it.
  std::string printed = Array({SentLogon(1), ServerLogon(), SentRequest(2, 8, 9), Replayed(8), Replayed(9)});
  printed.insert(printed.size() - 1, "\nTry to stop...\n");
  EXPECT_EQ(NormaliseSendingTimes(child.Stdout()), printed);
  ASSERT_TRUE(server.WaitForExchanges(1));
  EXPECT_FALSE(server.Exchanges()[0].got_logout);
}

}  // namespace
