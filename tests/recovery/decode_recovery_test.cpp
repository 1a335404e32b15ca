// decode --recovery: the program follows a multicast feed, fetches ranges from
// the fake recovery server, writes them to the recovery file and checks them
// against what the multicast side wrote.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <sstream>

#include "support/fake_recovery_server.h"
#include "support/loopback.h"
#include "support/velta_packet_builder.h"

namespace {

using namespace std::chrono_literals;
using namespace testsupport;
using namespace testsupport::recovery_json;
using Script = FakeRecoveryServer::Script;
namespace fs = std::filesystem;

class DecodeRecovery : public ::testing::Test {
 protected:
  // One feed: an incremental channel on a fresh group and, when `server_port`
  // is given, its recovery service.
  void WriteConfig(std::optional<uint16_t> server_port) {
    std::string xml =
        "<?xml version=\"1.0\"?>\n<configuration>\n  <MarketDataGroup feedType=\"FUT\" marketID=\"T\" "
        "marketDepth=\"5\">\n    <connections>\n"
        "      <connection><type>Incremental</type><feed>A</feed><protocol>UDP/IP</protocol>"
        "<src-ip></src-ip><ip>" +
        group_ + "</ip><port>" + std::to_string(port_) + "</port></connection>\n";
    if (server_port) {
      xml += "      <connection><type>Historical Replay</type><feed>H</feed><protocol>TCP/IP</protocol>"
             "<ip>127.0.0.1</ip><port>" +
             std::to_string(*server_port) + "</port></connection>\n";
    }
    xml += "    </connections>\n  </MarketDataGroup>\n</configuration>\n";
    WriteFile(dir_ / "configuration.xml", xml);
  }
  std::vector<std::string> Args(std::vector<std::string> extra) {
    std::vector<std::string> args = {TidewatchBinary(),
                                     "decode",
                                     "--recovery",
                                     "--config",
                                     (dir_ / "configuration.xml").string(),
                                     "--dump_path",
                                     (dir_ / "out").string(),
                                     "--listen_address",
                                     "127.0.0.1",
                                     "--delay",
                                     "60000"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // The same run with every recovery check held until the run's end stops
  // the pool (test hook), so that a check is still running then, whatever
  // the machine's speed.
  std::vector<std::string> HoldingChecks(std::vector<std::string> extra) {
    std::vector<std::string> args = {"/usr/bin/env", "TIDEWATCH_TEST_HOLD_CHECKS_MS=600000"};
    for (std::string& arg : Args(std::move(extra))) args.push_back(std::move(arg));
    return args;
  }
  // The packets from `first` to `last` but those in `dropped`, as multicast delivers them.
  void Send(MulticastSender& sender, uint32_t first, uint32_t last, const std::set<uint32_t>& dropped = {}) {
    for (uint32_t seq = first; seq <= last; ++seq) {
      if (!dropped.count(seq)) sender.Send(FakeRecoveryServer::DefaultPacket(seq));
      std::this_thread::sleep_for(2ms);
    }
  }
  // The output file whose name begins with `prefix`, wherever the run put it.
  std::optional<fs::path> Output(const std::string& prefix) {
    if (!fs::exists(dir_ / "out")) return std::nullopt;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out")) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) return entry.path();
    }
    return std::nullopt;
  }
  static std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.find(part) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  TempDir dir_;
  std::string group_ = UniqueMulticastGroup();
  uint16_t port_ = FreeUdpPort();
};

TEST_F(DecodeRecovery, FetchesThePeriodicRangesAndReportsWhatMulticastMissed) {
  FakeRecoveryServer server(Script::Replay);
  WriteConfig(server.port());
  ChildProcess child(Args({"--recovery_check", "--period", "10", "--count", "10", "--repeat", "2"}));
  ASSERT_TRUE(WaitFor([&] { return child.Stdout().find("Wait recovery finish...") != std::string::npos; }))
      << child.Stderr();

  MulticastSender sender(group_, port_);
  Send(sender, 1, 20, {4, 7, 15});
  const auto status = child.Wait(10s);
  ASSERT_TRUE(status.has_value()) << child.Stderr();
  EXPECT_EQ(*status, 0);
  EXPECT_NE(child.Stdout().find("Recovery finished"), std::string::npos);

  // Period 10 from the first number 1: the point is 10, then 20.
  ASSERT_TRUE(server.WaitForExchanges(2));
  const auto ex = server.Exchanges();
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_EQ(std::make_pair(ex[0].begin, ex[0].end), std::make_pair(1u, 10u));
  EXPECT_EQ(std::make_pair(ex[1].begin, ex[1].end), std::make_pair(11u, 20u));
  EXPECT_EQ(ex[1].logon_seq, 4u);

  const auto recovery_file = Output("Historical Replay_H_127.0.0.1_");
  ASSERT_TRUE(recovery_file.has_value());
  std::vector<std::string> expected = {SentLogon(1), ServerLogon(), SentRequest(2, 1, 10)};
  for (uint32_t seq = 1; seq <= 10; ++seq) expected.push_back(Replayed(seq));
  expected.insert(expected.end(), {ServerLogout(), SentLogout(3), SentLogon(4), ServerLogon(), SentRequest(5, 11, 20)});
  for (uint32_t seq = 11; seq <= 20; ++seq) expected.push_back(Replayed(seq));
  expected.insert(expected.end(), {ServerLogout(), SentLogout(6)});
  EXPECT_EQ(NormaliseSendingTimes(ReadFile(*recovery_file)), Array(expected));

  // Exactly the dropped packets are reported, with their recovery-file lines.
  const std::string err = child.Stderr();
  EXPECT_EQ(LinesWith(err, "ERROR"),
            (std::vector<std::string>{
                "ERROR: Recovery message not found in Incremental dump file! Line: 7, Recovery msg: " + Replayed(4),
                "ERROR: Recovery message not found in Incremental dump file! Line: 10, Recovery msg: " + Replayed(7),
                "ERROR: Recovery message not found in Incremental dump file! Line: 23, Recovery msg: " +
                    Replayed(15)}))
      << err;
  EXPECT_EQ(LinesWith(err, "TCP Recovery cheched in range: "),
            (std::vector<std::string>{"TCP Recovery cheched in range: 1 - 10",
                                      "TCP Recovery cheched in range: 11 - 20"}));
}

TEST_F(DecodeRecovery, AfterAResetEachCheckAnswersForItsOwnRequest) {
  // The server re-sends what multicast sent: the first trading session's
  // packets (id 7) until the feed is reset, the second one's (id 8) after.
  std::atomic<uint32_t> session{7};
  auto packet = [](uint32_t seq, uint32_t id) {
    return velta_test::PacketBuilder::Incremental(seq, 1000ull + seq, 500ull + seq, id).Heartbeat().BuildString();
  };
  FakeRecoveryServer server(Script::Replay, [&](uint32_t seq) { return packet(seq, session); });
  WriteConfig(server.port());
  ChildProcess child(Args({"--recovery_check", "--period", "50", "--count", "100"}));
  ASSERT_TRUE(WaitFor([&] { return child.Stdout().find("Wait recovery finish...") != std::string::npos; }))
      << child.Stderr();
  MulticastSender sender(group_, port_);
  // Multicast misses 255 of the first session, whose ranges end at 300.
  for (uint32_t seq = 1; seq <= 300; ++seq) {
    if (seq != 255) sender.Send(packet(seq, 7));
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(server.WaitForExchanges(5, 10s)) << child.Stderr();
  // The second session counts from 1 again; multicast misses 260 to 262. The
  // worker goes on from the highest number it saw, 300: the next range is
  // 251-350, whose numbers up to 300 both sessions' answers hold.
  session = 8;
  for (uint32_t seq = 1; seq <= 350; ++seq) {
    if (seq < 260 || seq > 262) sender.Send(packet(seq, 8));
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(server.WaitForExchanges(6, 10s)) << child.Stderr();
  // The checks run on the pool, perhaps side by side: both must have ended.
  ASSERT_TRUE(WaitFor([&] {
    const std::string err = child.Stderr();
    return err.find("range: 201 - 300") != std::string::npos && err.find("range: 251 - 350") != std::string::npos;
  })) << child.Stderr();
  child.Signal(SIGTERM);
  ASSERT_TRUE(child.Wait(5s).has_value());

  const auto ex = server.Exchanges();
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const auto& e : ex) ranges.emplace_back(e.begin, e.end);
  EXPECT_EQ(ranges, (std::vector<std::pair<uint32_t, uint32_t>>{
                        {1, 100}, {51, 150}, {101, 200}, {151, 250}, {201, 300}, {251, 350}}));
  // Each exchange writes 105 lines: Logon, its answer, the request, 100
  // packets, the server's Logout and ours.
  auto line = [](int exchange, uint32_t seq, uint32_t begin) {
    return std::to_string(105 * exchange + 4 + static_cast<int>(seq - begin));
  };
  auto missing = [&](int exchange, uint32_t seq, uint32_t begin, uint32_t id) {
    return "ERROR: Recovery message not found in Incremental dump file! Line: " + line(exchange, seq, begin) +
           ", Recovery msg: " + Replayed(seq, id);
  };
  // 201-300 misses the first session's 255; 251-350 the second's 260 to 262,
  // not the 255 that multicast delivered the second time.
  EXPECT_EQ(LinesWith(child.Stderr(), "ERROR"),
            (std::vector<std::string>{missing(4, 255, 201, 7), missing(5, 260, 251, 8), missing(5, 261, 251, 8),
                                      missing(5, 262, 251, 8)}))
      << child.Stderr();
}

TEST_F(DecodeRecovery, AWorkersFailureLetsItsRunningCheckFinish) {
  std::optional<FakeRecoveryServer> server(std::in_place, Script::Replay);
  WriteConfig(server->port());
  ChildProcess child(HoldingChecks({"--recovery_check", "--period", "10", "--count", "10"}));
  ASSERT_TRUE(WaitFor([&] { return child.Stdout().find("Wait recovery finish...") != std::string::npos; }))
      << child.Stderr();
  MulticastSender sender(group_, port_);
  // Multicast misses 5; the request at 10 fetches 1 to 10, and its check is
  // posted before the next request is made.
  Send(sender, 1, 10, {5});
  ASSERT_TRUE(server->WaitForExchanges(1)) << child.Stderr();
  // The request at 20 finds nobody listening: the worker fails and the run
  // ends, with no stop asked for.
  server.reset();
  Send(sender, 11, 20);
  const auto status = child.Wait(10s);
  ASSERT_TRUE(status.has_value()) << child.Stderr();
  EXPECT_EQ(*status, 0);
  EXPECT_NE(child.Stdout().find("Recovery finished"), std::string::npos);

  // The check ran to its end: it reports the missing 5 (line 8 of the
  // recovery file, after the Logon, its answer and the request) and then
  // says it checked the range.
  const std::string err = child.Stderr();
  EXPECT_EQ(LinesWith(err, "ERROR"),
            (std::vector<std::string>{
                "ERROR: Restorer worker: connect: Connection refused",
                "ERROR: Recovery message not found in Incremental dump file! Line: 8, Recovery msg: " + Replayed(5)}))
      << err;
  EXPECT_EQ(LinesWith(err, "TCP Recovery"), (std::vector<std::string>{"TCP Recovery cheched in range: 1 - 10"}));
}

TEST_F(DecodeRecovery, AStopCutsARunningCheckWhichSaysItsRangeWasNotChecked) {
  // The server holds its answer to the second request until the test has
  // sent the stop: the first range's check is posted by then.
  std::atomic<bool> second_asked{false};
  std::promise<void> stop_sent;
  std::shared_future<void> stop_sent_future = stop_sent.get_future().share();
  FakeRecoveryServer server(Script::Replay, [&](uint32_t seq) {
    if (seq > 10) {
      second_asked = true;
      stop_sent_future.wait_for(5s);
    }
    return FakeRecoveryServer::DefaultPacket(seq);
  });
  WriteConfig(server.port());
  ChildProcess child(HoldingChecks({"--recovery_check", "--period", "10", "--count", "10"}));
  ASSERT_TRUE(WaitFor([&] { return child.Stdout().find("Wait recovery finish...") != std::string::npos; }))
      << child.Stderr();
  MulticastSender sender(group_, port_);
  Send(sender, 1, 10, {5});
  ASSERT_TRUE(server.WaitForExchanges(1)) << child.Stderr();
  Send(sender, 11, 20);
  const bool asked = WaitFor([&] { return second_asked.load(); });
  if (asked) child.Signal(SIGTERM);
  stop_sent.set_value();
  ASSERT_TRUE(asked) << child.Stderr();
  const auto status = child.Wait(5s);
  ASSERT_TRUE(status.has_value()) << child.Stderr();
  EXPECT_EQ(*status, 0);

  // The check of 1 to 10 was cut before it read its files through: no
  // finding, and a line that says so instead of the range line. The second
  // request, cut short by the stop, has no check.
  const std::string err = child.Stderr();
  EXPECT_EQ(LinesWith(err, "not found"), std::vector<std::string>{}) << err;
  EXPECT_EQ(LinesWith(err, "TCP Recovery"),
            (std::vector<std::string>{"TCP Recovery check stopped before its end in range: 1 - 10"}))
      << err;
}

TEST_F(DecodeRecovery, TerminateOnASilentFeedEndsWithinASecond) {
  FakeRecoveryServer server(Script::Replay);
  WriteConfig(server.port());
  ChildProcess child(Args({}));
  ASSERT_TRUE(WaitFor([&] { return child.Stdout().find("Wait recovery finish...") != std::string::npos; }))
      << child.Stderr();
  MulticastSender sender(group_, port_);
  sender.Send(FakeRecoveryServer::DefaultPacket(1));
  std::this_thread::sleep_for(100ms);
  child.Signal(SIGTERM);
  const auto status = child.Wait(1s);
  ASSERT_TRUE(status.has_value()) << child.Stdout();
  EXPECT_EQ(*status, 0);
  EXPECT_NE(child.Stdout().find("Try to stop..."), std::string::npos);
  EXPECT_NE(child.Stdout().find("Recovery finished"), std::string::npos);
  EXPECT_EQ(child.Stdout().find("Stopped"), std::string::npos);
  EXPECT_EQ(server.Exchanges().size(), 0u);
}

TEST_F(DecodeRecovery, TerminateDuringARequestToASilentServerEndsAtOnce) {
  FakeRecoveryServer server(Script::Silent);
  WriteConfig(server.port());
  ChildProcess child(Args({"--period", "1", "--count", "1"}));
  ASSERT_TRUE(WaitFor([&] { return child.Stdout().find("Wait recovery finish...") != std::string::npos; }))
      << child.Stderr();
  MulticastSender sender(group_, port_);
  sender.Send(FakeRecoveryServer::DefaultPacket(1));
  sender.Send(FakeRecoveryServer::DefaultPacket(2));
  // The request is under way: the server took the connection and waits.
  ASSERT_TRUE(WaitFor([&] { return server.accepted() >= 1; }));
  std::this_thread::sleep_for(100ms);
  child.Signal(SIGTERM);
  // The silent server would hold the request for the 10 s read deadline; the
  // stop ends it at once (about 0.1 s here), and 3 s leave room for a process
  // end under sanitizers on a loaded machine.
  const auto status = child.Wait(3s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_NE(child.Stdout().find("Recovery finished"), std::string::npos);
}

TEST_F(DecodeRecovery, AFeedWithoutRecoveryServiceIsRefused) {
  WriteConfig(std::nullopt);
  const RunResult run = RunProgram(Args({}));
  EXPECT_NE(run.err.find("Recovery mode not initialized. There is NO any connections Historical Replay  types in "
                         "configuration file."),
            std::string::npos)
      << run.err;
}

}  // namespace
