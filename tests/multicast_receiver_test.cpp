// The FAST multicast receiver on the loopback interface: it joins a group,
// decodes the FAST datagrams the test sends and its gap hunter reports the
// gaps and the reordering made on purpose; a datagram that does not decode
// costs only itself; Stop reaches the receiver from another thread.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "feedhound_config.h"
#include "log/lock_logger.h"
#include "message_handlers/message_counter.h"
#include "receivers/multicast_receiver.h"
#include "support/fast_test_encoder.h"
#include "support/json_check.h"
#include "support/loopback.h"

namespace {

using namespace std::chrono_literals;

class MulticastReceiverTest : public ::testing::Test {
 protected:
  MulticastReceiverTest() {
    config_.multicast_config_.listen_address_ = "127.0.0.1";
    config_.sensor_flags_.analyse_gaps = true;
    config_.sensor_flags_.check_order = true;
    encoder_.setResetOnMessage(true);
  }

  std::unique_ptr<MulticastReceiver> Make(std::shared_ptr<MessageCounter> counter = nullptr) {
    return std::make_unique<MulticastReceiver>(config_, "FEED", registry_, io_, group_, "0.0.0.0", port_, counter,
                                               (dir_ / "feed.txt").string(), nullptr, logger_);
  }
  // Another feed of its own on the same I/O service: its group, port, output
  // file and counter.
  struct Feed {
    std::string group = testsupport::UniqueMulticastGroup();
    uint16_t port = testsupport::FreeUdpPort();
    std::string file;
    std::shared_ptr<MessageCounter> counter;
    std::unique_ptr<MulticastReceiver> receiver;
    std::future<void> running;
  };
  void MakeSharing(Feed& feed, const std::string& name) {
    feed.file = (dir_ / (name + ".txt")).string();
    feed.counter = std::make_shared<MessageCounter>(silentWriter_, 1000);
    feed.receiver = std::make_unique<MulticastReceiver>(config_, name, registry_, io_, feed.group, "0.0.0.0",
                                                        feed.port, feed.counter, feed.file, nullptr, logger_);
    feed.receiver->SetReceiveBufSize(1 << 20);
    feed.running = RunAsync(*feed.receiver);
  }
  // Runs `receiver` on a thread of its own, as an owner does.
  std::future<void> RunAsync(MulticastReceiver& receiver) {
    return std::async(std::launch::async, [&receiver] { receiver.Run(); });
  }
  void SendHeartbeat(testsupport::MulticastSender& sender, uint64_t seqNum) {
    sender.Send(encoder_.encode(5, {{"MsgSeqNum", seqNum}, {"SendingTime", 20250304101530000ull + seqNum}}));
  }
  // With the message interpreter: runs a receiver, lets `send` send its
  // datagrams, waits until `messages` messages are counted, stops and
  // returns the output file.
  std::string ReceiveAndPrint(const std::function<void(testsupport::MulticastSender&)>& send, size_t messages) {
    std::ostringstream statistics;
    Log::LockWriter<std::ostream> statisticsWriter(statistics);
    auto counter = std::make_shared<MessageCounter>(statisticsWriter, 1000);
    auto receiver = Make(counter);
    auto running = RunAsync(*receiver);
    testsupport::MulticastSender sender(group_, port_);
    send(sender);
    EXPECT_TRUE(testsupport::WaitFor([&] { return counter->Count() == messages; }, 10s));
    receiver->Stop();
    EXPECT_EQ(running.wait_for(5s), std::future_status::ready);
    receiver.reset();  // closes the output file
    return testsupport::ReadFile(dir_ / "feed.txt");
  }
  std::string Log() {
    std::scoped_lock lock(logger_);
    return logStream_.str();
  }

  std::ostringstream silent_;
  Log::LockWriter<std::ostream> silentWriter_{silent_};
  testsupport::TempDir dir_;
  std::string group_ = testsupport::UniqueMulticastGroup();
  uint16_t port_ = testsupport::FreeUdpPort();
  FeedhoundConfig config_;
  boost::asio::io_context io_;
  std::ostringstream logStream_;
  Log::Logger logger_{logStream_, true};
  QuickFAST::Codecs::TemplateRegistryPtr registry_ = fasttest::loadTemplates();
  fasttest::Encoder encoder_{registry_};
};

// Ends the service's runs when a test leaves early, so that no thread of it
// is left waiting for a Run that would never return.
struct StopAtExit {
  boost::asio::io_context& io;
  ~StopAtExit() { io.stop(); }
};

// The receive time in front of each event varies; the rest is exact.
std::string WithoutReceiveTimes(const std::string& text) {
  static const std::regex time(R"((^|\n)\d{4}-\w{3}-\d{2} \d{2}:\d{2}:\d{2}(\.\d{6})?: )");
  return std::regex_replace(text, time, "$1T: ");
}

TEST_F(MulticastReceiverTest, ReportsTheGapsSentOnPurpose) {
  auto receiver = Make();
  receiver->SetReceiveBufSize(1 << 20);
  auto running = RunAsync(*receiver);
  testsupport::MulticastSender sender(group_, port_);
  for (uint64_t seqNum : {1, 2, 5, 3}) SendHeartbeat(sender, seqNum);
  sender.Send(std::string("\x80\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 11));  // no FAST message
  SendHeartbeat(sender, 8);
  ASSERT_TRUE(testsupport::WaitFor([&] { return Log().find("Gap: (5, 8)") != std::string::npos; }, 10s)) << Log();
  receiver->Stop();
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  receiver.reset();  // closes the output file

  EXPECT_EQ(WithoutReceiveTimes(testsupport::ReadFile(dir_ / "feed.txt")),
            "T: Period: [2025-03-04 10:15:30.002, 2025-03-04 10:15:30.005], Gap: (2, 5), Gap size: 2\n"
            "Overall: received=3, lost=2, packet loss=40.00000 %\n"
            "T: SendingTime: 2025-03-04 10:15:30.003, Incorrect message order: (prev. MsgSeqNum=5, 3)\n"
            "T: Period: [2025-03-04 10:15:30.005, 2025-03-04 10:15:30.008], Gap: (5, 8), Gap size: 2\n"
            "Overall: received=5, lost=4, packet loss=44.44444 %\n");
  EXPECT_NE(Log().find("Decoding error: "), std::string::npos);
}

TEST_F(MulticastReceiverTest, WithoutGapFlagsPrintsEveryMessage) {
  config_.sensor_flags_ = FeedhoundFlags();
  config_.output_file_format_ = "json";
  const std::string text = ReceiveAndPrint(
      [&](testsupport::MulticastSender& sender) {
        SendHeartbeat(sender, 1);
        SendHeartbeat(sender, 3);
      },
      2);
  ASSERT_TRUE(text.starts_with("[{\"TemplateID\": 5}, {")) << text;
  ASSERT_TRUE(text.ends_with("}]")) << text;
  const auto secondLine = text.find(",\n{\"TemplateID\": 5}, {");
  ASSERT_NE(secondLine, std::string::npos) << text;
  EXPECT_NE(text.find("20250304101530001"), std::string::npos);
  EXPECT_NE(text.find("20250304101530003", secondLine), std::string::npos);
  EXPECT_EQ(text.find("Gap"), std::string::npos);
}

// "ts-json" is JSON with every message's receive time. A datagram of three
// messages, the second stamped with a SendingTime that is no date (month 13),
// prints all three, that one without its time difference, and every line
// carries its own values only: nothing piles up from one message to the next.
TEST_F(MulticastReceiverTest, TsJsonPrintsEveryMessageWithItsOwnTimes) {
  config_.sensor_flags_ = FeedhoundFlags();
  config_.sensor_flags_.with_time_diff = true;
  config_.output_file_format_ = "ts-json";
  auto heartbeat = [&](uint64_t seqNum, uint64_t sendingTime) {
    return encoder_.encode(5, {{"MsgSeqNum", seqNum}, {"SendingTime", sendingTime}});
  };
  const std::string text = ReceiveAndPrint(
      [&](testsupport::MulticastSender& sender) {
        sender.Send(heartbeat(1, 250304101530000001ull) + heartbeat(2, 251304101530000002ull) +
                    heartbeat(3, 250304101530000003ull));
        sender.Send(heartbeat(4, 250304101530000004ull));
      },
      4);
  EXPECT_TRUE(testsupport::IsValidJson(text)) << text;
  const std::regex line(R"((?:^\[|,\n)\{"ts": \d+(, "ts_diff": \d+)?, "TemplateID": 5\}, \{[^{}]*)"
                        R"("MsgSeqNum": (\d), "SendingTime": \d+\})");
  std::string seen;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    seen += (*it)[2].str() + ((*it)[1].matched ? "+" : "-");
  }
  EXPECT_EQ(seen, "1+2-3+4+") << text;
  EXPECT_NE(Log().find("Time difference skipped, the SendingTime 251304101530000002 does not parse: "),
            std::string::npos)
      << Log();
}

// Two feeds on one I/O service, each receiver run on a thread of its own, so
// that either thread may run either receiver's work: each feed, sent in
// order in bursts that queue up in its socket, is still decoded one datagram
// after the other. No gap, reordering or duplicate is reported but those the
// kernel's drops made.
TEST_F(MulticastReceiverTest, ReceiversSharingAServiceDecodeTheirFeedsInOrder) {
  config_.sensor_flags_.stat_collector = true;  // counts every message
  config_.delay_ = 3600 * 1000;                 // and prints no statistics meanwhile
  Feed feeds[2];
  const StopAtExit stopAtExit{io_};
  MakeSharing(feeds[0], "A");
  MakeSharing(feeds[1], "B");
  testsupport::MulticastSender senders[2] = {{feeds[0].group, feeds[0].port}, {feeds[1].group, feeds[1].port}};
  constexpr uint64_t kBursts = 40;
  constexpr uint64_t kBurst = 100;
  auto arrived = [&](const Feed& feed, uint64_t sent) {
    return feed.counter->Count() + testsupport::KernelDropsOnUdpPort(feed.port) >= sent;
  };
  uint64_t seqNum = 0;
  for (uint64_t burst = 0; burst < kBursts; ++burst) {
    for (uint64_t i = 0; i < kBurst; ++i) {
      ++seqNum;
      for (auto& sender : senders) SendHeartbeat(sender, seqNum);
    }
    ASSERT_TRUE(testsupport::WaitFor([&] { return arrived(feeds[0], seqNum) && arrived(feeds[1], seqNum); }, 10s))
        << feeds[0].counter->Count() << " and " << feeds[1].counter->Count() << " of " << seqNum;
  }
  // One more each, sent once the sockets drained: a loss at the end of the
  // last burst shows as a gap too.
  ++seqNum;
  for (auto& sender : senders) SendHeartbeat(sender, seqNum);
  EXPECT_TRUE(testsupport::WaitFor([&] { return arrived(feeds[0], seqNum) && arrived(feeds[1], seqNum); }, 10s));
  for (Feed& feed : feeds) feed.receiver->Stop();
  for (Feed& feed : feeds) ASSERT_EQ(feed.running.wait_for(5s), std::future_status::ready);
  for (Feed& feed : feeds) {
    const uint64_t drops = testsupport::KernelDropsOnUdpPort(feed.port);
    EXPECT_EQ(feed.counter->Count() + drops, seqNum);
    feed.receiver.reset();  // closes the output file
    const std::string out = testsupport::ReadFile(feed.file);
    uint64_t lost = 0;
    static const std::regex gap(R"(Gap size: (\d+))");
    for (std::sregex_iterator it(out.begin(), out.end(), gap), end; it != end; ++it) lost += std::stoull((*it)[1]);
    EXPECT_EQ(lost, drops) << out;
    EXPECT_EQ(out.find("order"), std::string::npos) << out;
    EXPECT_EQ(out.find("duplicate"), std::string::npos) << out;
  }
  EXPECT_EQ(Log().find("rror"), std::string::npos) << Log();
}

// A stopped receiver's Run ends once its own work drained, while another
// receiver keeps the shared service busy and goes on receiving.
TEST_F(MulticastReceiverTest, StoppingOneReceiverEndsItsRunWhileAnotherSharesTheService) {
  config_.sensor_flags_ = FeedhoundFlags();
  config_.output_file_format_ = "json";
  Feed feeds[2];
  const StopAtExit stopAtExit{io_};
  MakeSharing(feeds[0], "A");
  MakeSharing(feeds[1], "B");
  testsupport::MulticastSender toA(feeds[0].group, feeds[0].port);
  testsupport::MulticastSender toB(feeds[1].group, feeds[1].port);
  SendHeartbeat(toA, 1);
  SendHeartbeat(toB, 1);
  ASSERT_TRUE(testsupport::WaitFor([&] { return feeds[0].counter->Count() == 1 && feeds[1].counter->Count() == 1; }));

  feeds[0].receiver->Stop();
  EXPECT_EQ(feeds[0].running.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(feeds[1].running.wait_for(0s), std::future_status::timeout);
  SendHeartbeat(toB, 2);
  EXPECT_TRUE(testsupport::WaitFor([&] { return feeds[1].counter->Count() == 2; }));

  feeds[1].receiver->Stop();
  EXPECT_EQ(feeds[1].running.wait_for(5s), std::future_status::ready);
}

TEST_F(MulticastReceiverTest, StopFromAnotherThreadEndsRun) {
  auto receiver = Make();
  auto running = RunAsync(*receiver);
  // Whether Run has started yet or not, the stop reaches it through the loop.
  std::thread([&] { receiver->Stop(); }).join();
  EXPECT_EQ(running.wait_for(5s), std::future_status::ready);
}

TEST_F(MulticastReceiverTest, StopBeforeRunMakesRunReturnAtOnce) {
  auto receiver = Make();
  receiver->Stop();
  auto running = RunAsync(*receiver);
  EXPECT_EQ(running.wait_for(5s), std::future_status::ready);
}

TEST_F(MulticastReceiverTest, StopWithoutRunCompletes) {
  auto receiver = Make();
  receiver->Stop();
  receiver.reset();
}

TEST_F(MulticastReceiverTest, RefusedSetUp) {
  EXPECT_THROW(MulticastReceiver(config_, "FEED", registry_, io_, group_, "", port_, nullptr,
                                 (dir_ / "missing" / "feed.txt").string(), nullptr, logger_),
               std::invalid_argument);
  EXPECT_THROW(MulticastReceiver(config_, "FEED", registry_, io_, "not-an-address", "", port_, nullptr,
                                 (dir_ / "feed.txt").string(), nullptr, logger_),
               boost::system::system_error);
  // A format the message interpreter cannot print is refused, not left to
  // gather extra data that nothing prints.
  config_.sensor_flags_ = FeedhoundFlags();
  config_.output_file_format_ = "xml";
  EXPECT_THROW(Make(), std::invalid_argument);
}

}  // namespace
