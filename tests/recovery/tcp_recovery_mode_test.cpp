// The tcp_recovery mode of the program against the fake recovery server.

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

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

// Also with no host before the port, which is the local host.
TEST(TcpRecoveryMode, PrintsTheWholeExchangeAsJson) {
  FakeRecoveryServer server(Script::Replay);
  const std::string address = server.address();
  const std::string noHost = address.substr(address.rfind(':'));
  for (const std::string& a : {address, noHost}) {
    const RunResult run =
        RunProgram({TidewatchBinary(), "tcp_recovery", "-a", a, "--begin", "2147483649", "--end", "2147483651"});
    EXPECT_EQ(run.status, 0) << a << ": " << run.err;
    EXPECT_EQ(run.err, "") << a;
    EXPECT_EQ(NormaliseSendingTimes(run.out),
              Array({SentLogon(1), ServerLogon(), SentRequest(2, 2147483649u, 2147483651u), Replayed(2147483649u),
                     Replayed(2147483650u), Replayed(2147483651u), ServerLogout(), SentLogout(3)}))
        << a;
  }
  ASSERT_TRUE(server.WaitForExchanges(2));
  for (const auto& ex : server.Exchanges()) {
    EXPECT_TRUE(ex.faults.empty()) << ex.faults.front();
    EXPECT_TRUE(ex.got_logout);
  }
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
  // No Logout after a stop. Standard output is the JSON array alone, closed:
  // the stop's line goes to standard error.
  EXPECT_EQ(NormaliseSendingTimes(child.Stdout()),
            Array({SentLogon(1), ServerLogon(), SentRequest(2, 8, 9), Replayed(8), Replayed(9)}));
  EXPECT_EQ(child.Stderr(), "Try to stop...\n");
  ASSERT_TRUE(server.WaitForExchanges(1));
  EXPECT_FALSE(server.Exchanges()[0].got_logout);
}

// Stopped before anything was fetched, while it waits for the reader of a log
// file that is a FIFO: standard output, where the JSON would go, stays empty,
// and both stop lines go to standard error.
TEST(TcpRecoveryMode, AStopWhileItWaitsForItsLogLeavesStandardOutputEmpty) {
  FakeRecoveryServer server(Script::Replay);
  TempDir dir;
  const std::filesystem::path fifo = dir / "log.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ChildProcess child({TidewatchBinary(), "tcp_recovery", "-a", server.address(), "--begin", "1", "--end", "3",
                      "--log_file", fifo.string()});
  ASSERT_TRUE(WaitFor([&] { return StopSignalsBlocked(child.Pid()); }, 10s)) << child.Stderr();
  // Long enough to have fetched the range, had it not waited for a reader.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(child.Running()) << child.Stderr();
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(5s), 0);
  EXPECT_EQ(child.Stdout(), "");
  EXPECT_EQ(child.Stderr(), "Try to stop...\nStopped\n");
  EXPECT_EQ(server.accepted(), 0);
}

// Its JSON is standard output: a log file that is standard output, however
// it is named, is refused before it is opened (which would empty what the
// shell appends to), and nothing is fetched.
TEST(TcpRecoveryMode, ALogFileThatIsStandardOutputIsRefused) {
  FakeRecoveryServer server(Script::Replay);
  TempDir dir;
  const std::filesystem::path out = dir / "out.json";
  for (const std::string& log : {std::string("/dev/stdout"), out.string()}) {
    SCOPED_TRACE(log);
    WriteFile(out, "earlier\n");
    const int fd = ::open(out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);  // `>> out.json`
    ASSERT_GE(fd, 0);
    ChildProcess child({TidewatchBinary(), "tcp_recovery", "-a", server.address(), "--begin", "1", "--end", "3",
                        "--log_file", log},
                       std::filesystem::current_path(), {.stdoutFd = fd, .stderrFd = -1, .fileSizeLimit = {}});
    ::close(fd);
    EXPECT_EQ(child.Wait(10s), 1);
    EXPECT_EQ(child.Stderr(), "std::exception: The log file " + log +
                                  " is standard output, where the JSON goes; refusing to write both into one file.\n");
    EXPECT_EQ(ReadFile(out), "earlier\n");
  }
  EXPECT_EQ(server.accepted(), 0);
}

// Standard output that nobody reads (`> fifo` with a reader that does not
// read): the JSON waits for room, but SIGTERM ends that wait and the run ends
// as after any stop, status 0, with what standard output did not take dropped.
TEST(TcpRecoveryMode, TerminateWhileStandardOutputIsNotReadEndsTheRun) {
  FakeRecoveryServer server(Script::Replay);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::fcntl(out[1], F_SETPIPE_SZ, 4096);  // one page: full after a few lines, and never merged into
  ChildProcess child({TidewatchBinary(), "tcp_recovery", "-a", server.address(), "--begin", "1", "--end", "20000"},
                     std::filesystem::current_path(), {.stdoutFd = out[1], .stderrFd = -1, .fileSizeLimit = {}});
  ::close(out[1]);
  // The pipe is full, and the JSON waits to be written.
  ASSERT_TRUE(WaitFor([&] {
    int held = 0;
    ::ioctl(out[0], FIONREAD, &held);
    return held > 3000;
  }, 10s));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(child.Running());
  ASSERT_TRUE(server.Exchanges().empty()) << "the whole range fitted: the test shows nothing";
  const auto start = std::chrono::steady_clock::now();
  child.Signal(SIGTERM);
  const auto status = child.Wait(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_TRUE(status.has_value()) << "the stop waited for standard output";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(child.Stderr(), "Try to stop...\n");
  ::close(out[0]);
  ASSERT_TRUE(server.WaitForExchanges(1));
  EXPECT_FALSE(server.Exchanges()[0].got_logout);
}

// Standard output whose reader went away (`| head -1`) is dropped without a
// word and fails nobody's run, as in every other mode; one on a full device
// fails the run with one Error line, not one from each of its writers.
TEST(TcpRecoveryMode, AFailedStandardOutputIsReportedOnceAndAGoneReaderNotAtAll) {
  struct Case {
    std::string name;
    int status;
    std::string err;
  };
  const Case cases[] = {{"reader gone", 0, ""},
                        {"full device", 1, "Can't write standard output: No space left on device\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = -1;
    if (c.name == "reader gone") {
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      ::close(fds[0]);
      fd = fds[1];
    } else {
      if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
      fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
    }
    FakeRecoveryServer server(Script::Replay);
    ChildProcess child({TidewatchBinary(), "tcp_recovery", "-a", server.address(), "--begin", "1", "--end", "3"},
                       std::filesystem::current_path(), {.stdoutFd = fd, .stderrFd = -1, .fileSizeLimit = {}});
    ::close(fd);
    EXPECT_EQ(child.Wait(10s), c.status);
    EXPECT_EQ(child.Stderr(), c.err);
    ASSERT_TRUE(server.WaitForExchanges(1));
    EXPECT_TRUE(server.Exchanges()[0].got_logout) << "the exchange ends as usual";
  }
}

}  // namespace
