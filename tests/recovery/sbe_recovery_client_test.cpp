/*
 * Runs SbeRecoveryClient against a FakeRecoveryServer on loopback, where each test picks the
 * server's script (full replay, a Logout in place of the Logon, a short packet size, a close
 * mid-packet, silence, or holding after the replay). Each test then checks two things: what the
 * server recorded for each exchange, and the JSON the client wrote through a MsgFormatterJSON into
 * a string. ClientTest builds the client once the server's port is known. Output must come last in
 * a test, since it destroys the client and the formatter. The address tests check how an address
 * text splits into host and port, and which texts are refused.
 */
#include "recovery/sbe/sbe_recovery_client.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "message_handlers/msg_formatter_json.h"
#include "support/fake_recovery_server.h"
#include "support/loopback.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeRecoveryServer;
using Script = FakeRecoveryServer::Script;

using namespace testsupport::recovery_json;

// Runs requests on one client writing to a string; the client's own sending
// times (the clock now) become T.
class ClientTest : public ::testing::Test {
 protected:
  SbeRecoveryClient& MakeClient(uint16_t port) {
    client_.emplace(SbeRecoveryClient::Config{"", "127.0.0.1", port}, formatter_);
    // The third deadline bounds each read: 300 ms lets the silent-server test time out well inside
    // its 2 s limit, and the stop test raises it to 30 s.
    client_->SetDeadlines({1s, 1s, 300ms});
    return *client_;
  }
  std::string Output() {
    // The client goes before the formatter, so it can write nothing after the array is closed.
    client_.reset();
    formatter_.reset();  // closes the array
    return NormaliseSendingTimes(out_.str());
  }
  template <typename E>
  static std::string ErrorOf(const std::function<void()>& run) {
    try {
      run();
    } catch (const E& e) {
      return e.what();
    }
    return "no error";
  }

  std::ostringstream out_;
  std::shared_ptr<messages::MsgFormatter> formatter_ = std::make_shared<messages::MsgFormatterJSON>(out_);
  // Optional, so that it is built only once the server's port is known and Output can destroy it
  // early.
  std::optional<SbeRecoveryClient> client_;
};

TEST_F(ClientTest, ReplayPrintsTheWholeExchangeAndNumbersRunOnAcrossRequests) {
  FakeRecoveryServer server(Script::Replay);
  auto& client = MakeClient(server.port());
  client.Request("5", "6", true);
  // A second request on the same client: its Logon, request and Logout numbers go on from 4, and
  // its range sits at the top of unsigned 32 bits.
  client.Request("4294967294", "4294967295", true);
  ASSERT_TRUE(server.WaitForExchanges(2));
  const auto ex = server.Exchanges();
  // gtest streams the message only when the check fails, so front() is reached only when faults is
  // not empty.
  EXPECT_TRUE(ex[0].faults.empty()) << ex[0].faults.front();
  EXPECT_TRUE(ex[1].faults.empty()) << ex[1].faults.front();
  EXPECT_EQ((std::vector<uint32_t>{ex[0].logon_seq, ex[0].request_seq, ex[0].logout_seq}),
            (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ((std::vector<uint32_t>{ex[1].logon_seq, ex[1].request_seq, ex[1].logout_seq}),
            (std::vector<uint32_t>{4, 5, 6}));
  EXPECT_EQ(ex[0].begin, 5u);
  EXPECT_EQ(ex[0].end, 6u);
  EXPECT_EQ(ex[1].begin, 4294967294u);
  EXPECT_EQ(ex[1].end, 4294967295u);
  EXPECT_TRUE(ex[0].closed_by_client);
  EXPECT_EQ(Output(), Array({SentLogon(1), ServerLogon(), SentRequest(2, 5, 6), Replayed(5), Replayed(6), ServerLogout(),
                             SentLogout(3), SentLogon(4), ServerLogon(), SentRequest(5, 4294967294u, 4294967295u),
                             Replayed(4294967294u), Replayed(4294967295u), ServerLogout(), SentLogout(6)}));
}

TEST_F(ClientTest, LogoutInPlaceOfTheLogonIsRefused) {
  FakeRecoveryServer server(Script::LogoutForLogon);
  auto& client = MakeClient(server.port());
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { client.Request("1", "2", true); }),
            "Sbe Recovery ERROR: Logon isn't received.");
  ASSERT_TRUE(server.WaitForExchanges(1));
  const auto ex = server.Exchanges()[0];
  // After the refused Logon no request was sent.
  EXPECT_FALSE(ex.got_request);
  EXPECT_TRUE(ex.faults.empty());
  EXPECT_EQ(Output(), Array({SentLogon(1)}));
}

TEST_F(ClientTest, PacketSizeBelowTheHeaderEndsTheRequest) {
  FakeRecoveryServer server(Script::ShortMsgSize);
  auto& client = MakeClient(server.port());
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { client.Request("7", "9", true); }),
            "Sbe Recovery ERROR: packet size 12 is shorter than its 16-byte header.");
  ASSERT_TRUE(server.WaitForExchanges(1));
  EXPECT_FALSE(server.Exchanges()[0].got_logout);
  EXPECT_EQ(Output(), Array({SentLogon(1), ServerLogon(), SentRequest(2, 7, 9)}));
}

TEST_F(ClientTest, CloseInTheMiddleOfAPacketIsAReadError) {
  FakeRecoveryServer server(Script::CloseMidPacket);
  auto& client = MakeClient(server.port());
  EXPECT_EQ(ErrorOf<boost::system::system_error>([&] { client.Request("7", "9", true); }), "read: End of file");
  // Packet 7 was read in full before the close and stays in the output; the cut packet does not
  // appear.
  EXPECT_EQ(Output(), Array({SentLogon(1), ServerLogon(), SentRequest(2, 7, 9), Replayed(7)}));
}

TEST_F(ClientTest, ServerThatNeverAnswersTimesOut) {
  FakeRecoveryServer server(Script::Silent);
  auto& client = MakeClient(server.port());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf<boost::system::system_error>([&] { client.Request("1", "2", true); }),
            "read: Connection timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_TRUE(server.WaitForExchanges(1));
  EXPECT_TRUE(server.Exchanges()[0].faults.empty());
  EXPECT_EQ(Output(), Array({SentLogon(1)}));
}

TEST_F(ClientTest, StopWhileWaitingClosesAtOnceWithoutLogout) {
  FakeRecoveryServer server(Script::HoldAfterReplay);
  auto& client = MakeClient(server.port());
  client.SetDeadlines({1s, 1s, 30s});
  std::stop_source stop;
  client.SetStopToken(stop);
  // Stop once the whole range is on its way and the client waits for more;
  // the pause lets it read what was sent even on a loaded machine.
  auto stopper = std::async(std::launch::async, [&] {
    server.WaitForReplaysSent(1);
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  // The stop ends the wait for more data, so Request returns without an exception.
  client.Request("3", "4", true);  // ends quietly, well before the 30 s read deadline
  const auto stopped = std::chrono::steady_clock::now();
  stopper.get();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
  ASSERT_TRUE(server.WaitForExchanges(1));
  const auto ex = server.Exchanges()[0];
  // After a stop the client closes without sending a Logout.
  EXPECT_FALSE(ex.got_logout);
  EXPECT_TRUE(ex.faults.empty());
  EXPECT_EQ(Output(), Array({SentLogon(1), ServerLogon(), SentRequest(2, 3, 4), Replayed(3), Replayed(4)}));
}

TEST_F(ClientTest, StopRequestedBeforehandSendsNothing) {
  FakeRecoveryServer server(Script::Replay);
  auto& client = MakeClient(server.port());
  std::stop_source stop;
  stop.request_stop();
  client.SetStopToken(stop);
  client.Request("1", "2", true);
  // The stop is seen before connecting, so the formatter never writes even the opening bracket.
  EXPECT_EQ(Output(), "");
}

TEST_F(ClientTest, RefusedConnection) {
  auto& client = MakeClient(testsupport::FreeTcpPort());
  EXPECT_EQ(ErrorOf<boost::system::system_error>([&] { client.Request("1", "2", true); }),
            "connect: Connection refused");
}

TEST_F(ClientTest, SequenceNumbersAreCheckedBeforeAnythingConnects) {
  FakeRecoveryServer server(Script::Replay);
  auto& client = MakeClient(server.port());
  // Trailing letters, a negative number, 2^32 and the empty text, each tried as begin and as end.
  for (const char* bad : {"12abc", "-5", "4294967296", ""}) {
    EXPECT_THROW(client.Request(bad, "10", true), std::invalid_argument) << bad;
    EXPECT_THROW(client.Request("1", bad, true), std::invalid_argument) << bad;
  }
  // Gives any wrongly opened connection time to reach the server before the exchanges are counted.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.Exchanges().size(), 0u);
  EXPECT_EQ(Output(), "");
}

TEST(SbeRecoveryClientAddress, SplitsAtTheLastColonFollowedByDigits) {
  struct Case {
    std::string address, host, port;
  };
  // The split is at the last colon, so the host may itself hold colons or be empty.
  for (const Case& c : {Case{"10.0.0.5:7000", "10.0.0.5", "7000"}, Case{"a:b:9001", "a:b", "9001"},
                        Case{":1", "", "1"}}) {
    FeedhoundConfig config;
    config.tcp_recovery_config_.address_ = c.address;
    SbeRecoveryClient client(config, nullptr);
    EXPECT_EQ(client.ip_address(), c.host) << c.address;
    EXPECT_EQ(client.port(), c.port) << c.address;
  }
  // Refused: no port, an empty port, a port with a letter, an empty address and a trailing space.
  for (const char* bad : {"10.0.0.5", "10.0.0.5:", "10.0.0.5:70x0", "", "host:7000 "}) {
    FeedhoundConfig config;
    config.tcp_recovery_config_.address_ = bad;
    try {
      SbeRecoveryClient client(config, nullptr);
      ADD_FAILURE() << "accepted \"" << bad << "\"";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Bad IP address, port!");
    }
  }
}

TEST(SbeRecoveryClientAddress, ConfigPortIsWrittenAsDecimalText) {
  // An int port is written as its decimal text, 0 and -1 included, and neither is refused.
  for (int port : {0, -1, 7000}) {
    SbeRecoveryClient client(SbeRecoveryClient::Config{"t.xml", "h", port}, nullptr);
    EXPECT_EQ(client.port(), std::to_string(port));
  }
}

}  // namespace
