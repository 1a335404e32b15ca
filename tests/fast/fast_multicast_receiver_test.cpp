// The multicast receiver on loopback: any-source and source-specific joins,
// stop (from outside and from consumers), and the receive buffer size.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include "fast/communication/multicast_receiver.h"
#include "support/fast_test_encoder.h"
#include "support/loopback.h"

using namespace QuickFAST;

namespace {

// Counts messages from the receive thread; throws on the message it is told to.
class CountingConsumer : public Codecs::MessageConsumer {
 public:
  bool wantLog(unsigned short) override { return true; }
  bool logMessage(unsigned short, const std::string&) override {
    ++logged;
    return true;
  }
  bool reportDecodingError(const std::string&) override {
    ++errors;
    return true;
  }
  bool reportCommunicationError(const std::string&) override { return true; }
  bool consumeMessage(Messages::Message& message) override { return consumeMessage(0, message); }
  bool consumeMessage(template_id_t, Messages::Message& message) override {
    // Another handler of the receiver in here at the same time shows.
    if (inside.fetch_add(1) != 0) ++overlaps;
    struct Leave {
      std::atomic<int>& inside;
      ~Leave() { inside.fetch_sub(1); }
    } leave{inside};
    if (lingerMicros > 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(lingerMicros);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    std::uint64_t seq = 0;
    message.getUnsignedInteger(Messages::FieldIdentity("MsgSeqNum"), seq);
    if (seq == throwOn) throw std::runtime_error("consumer failed");
    lastSeq = seq;
    ++count;
    if (onMessage) onMessage(seq);
    return true;
  }
  void decodingStarted() override {}
  void decodingStopped() override {}

  std::atomic<int> count{0};
  std::atomic<int> errors{0};
  std::atomic<int> logged{0};
  std::atomic<std::uint64_t> lastSeq{0};
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::uint64_t throwOn = 0;
  int lingerMicros = 0;  // how long each message keeps the consumer busy
  std::function<void(std::uint64_t)> onMessage;  // last thing for every message counted
};

struct Fixture {
  // The receiver on `service` when one is given (receivers sharing it), else on its own.
  explicit Fixture(boost::asio::io_context* service = nullptr)
      : registry(fasttest::loadTemplates()),
        builder(consumer),
        assembler(registry, analyzer, builder),
        receiver(service != nullptr ? *service : io) {
    assembler.decoder().setResetOnMessage(true);
  }
  // One any-source feed on loopback, on a group and port of its own, started.
  void startOnLoopback() {
    group = testsupport::UniqueMulticastGroup();
    port = testsupport::FreeUdpPort();
    receiver.addFeed(group, port, "0.0.0.0", "127.0.0.1");
    receiver.start(assembler);
  }
  std::string heartbeat(unsigned seq) {
    fasttest::Encoder encoder(registry);
    return encoder.encode(5, {{"MsgSeqNum", seq}, {"SendingTime", 20261214101500123ull}});
  }
  void runUntil(int messages) {
    std::thread t([this] { receiver.run(); });
    bool done = testsupport::WaitFor([&] { return consumer.count >= messages; });
    receiver.stop();
    t.join();
    EXPECT_TRUE(done) << "received " << consumer.count;
  }

  Codecs::TemplateRegistryPtr registry;
  Codecs::NoHeaderAnalyzer analyzer;
  CountingConsumer consumer;
  Codecs::GenericMessageBuilder builder;
  Codecs::StreamingAssembler assembler;
  boost::asio::io_context io;
  Communication::MulticastReceiver receiver;
  std::string group;  // of startOnLoopback()
  std::uint16_t port = 0;
};

}  // namespace

TEST(FastMulticastReceiverTest, AnySourceFeedDecodesDatagrams) {
  Fixture fx;
  fx.startOnLoopback();
  fx.receiver.setReceiveBufferSize(1 << 20);
  fx.consumer.throwOn = 2;
  testsupport::MulticastSender sender(fx.group, fx.port);
  sender.Send(fx.heartbeat(1));
  sender.Send(fx.heartbeat(2));                       // the consumer throws: reported, reception goes on
  sender.Send(std::string("\x80\x80", 2));           // no template id: a decoding error
  sender.Send(fx.heartbeat(3) + fx.heartbeat(4));    // two messages in one datagram
  fx.runUntil(3);
  EXPECT_EQ(fx.consumer.lastSeq, 4u);
  EXPECT_EQ(fx.consumer.logged, 1);
  EXPECT_EQ(fx.consumer.errors, 1);
  EXPECT_TRUE(fx.receiver.stopping());
}

TEST(FastMulticastReceiverTest, SourceSpecificFeedReceivesFromItsSource) {
  Fixture fx;
  std::string group = "232.255." + testsupport::UniqueMulticastGroup().substr(8);
  std::uint16_t port = testsupport::FreeUdpPort();
  fx.receiver.addFeed(group, port, "0.0.0.0", "127.0.0.1", "127.0.0.1");
  try {
    fx.receiver.start(fx.assembler);
  } catch (const boost::system::system_error& e) {
    GTEST_SKIP() << "source-specific join refused here: " << e.what();
  }
  testsupport::MulticastSender sender(group, port);
  sender.Send(fx.heartbeat(7));
  fx.runUntil(1);
  EXPECT_EQ(fx.consumer.lastSeq, 7u);
}

TEST(FastMulticastReceiverTest, StopAndBufferSizeBeforeStart) {
  Fixture fx;
  fx.receiver.addFeed("239.255.0.1", 40000);
  fx.receiver.stop();  // sockets never opened: no error
  try {
    fx.receiver.setReceiveBufferSize(65536);
    ADD_FAILURE() << "no error";
  } catch (const boost::system::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("set_option"), std::string::npos) << e.what();
  }
  fx.receiver.run();  // nothing to do: returns at once
}

// One receiver with two feeds, its service run by two threads: the handlers
// of the receiver run one at a time whichever thread takes them, so the one
// assembler never decodes two datagrams at once; every datagram the kernel
// did not drop is decoded.
TEST(FastMulticastReceiverTest, HandlersNeverOverlapAcrossFeedsAndThreads) {
  Fixture fx;
  fx.consumer.lingerMicros = 20;
  const std::string groups[2] = {testsupport::UniqueMulticastGroup(), testsupport::UniqueMulticastGroup()};
  const std::uint16_t ports[2] = {testsupport::FreeUdpPort(), testsupport::FreeUdpPort()};
  for (int i = 0; i < 2; ++i) fx.receiver.addFeed(groups[i], ports[i], "0.0.0.0", "127.0.0.1");
  fx.receiver.start(fx.assembler);
  fx.receiver.setReceiveBufferSize(1 << 20);
  std::thread threads[2];
  for (auto& t : threads) t = std::thread([&] { fx.receiver.run(); });
  testsupport::MulticastSender senders[2] = {{groups[0], ports[0]}, {groups[1], ports[1]}};
  auto arrived = [&](int sent) {
    const std::uint64_t drops = testsupport::KernelDropsOnUdpPort(ports[0]) + testsupport::KernelDropsOnUdpPort(ports[1]);
    return static_cast<std::uint64_t>(fx.consumer.count) + drops >= static_cast<std::uint64_t>(sent);
  };
  int sent = 0;
  bool arrivedAll = true;
  for (unsigned burst = 0; burst < 20 && arrivedAll; ++burst) {
    for (unsigned i = 1; i <= 50; ++i) {
      for (auto& sender : senders) sender.Send(fx.heartbeat(burst * 50 + i));
      sent += 2;
    }
    arrivedAll = testsupport::WaitFor([&] { return arrived(sent); }, std::chrono::seconds(10));
  }
  fx.receiver.stop();
  for (auto& t : threads) t.join();
  EXPECT_TRUE(arrivedAll) << fx.consumer.count << " of " << sent;
  EXPECT_EQ(fx.consumer.overlaps, 0);
  EXPECT_EQ(fx.consumer.errors, 0);
  EXPECT_EQ(fx.consumer.logged, 0);
}

// A stop from outside every handler returns only once the datagram being
// decoded is done with, so that its owner may then tear down what the
// consumer uses.
TEST(FastMulticastReceiverTest, StopFromOutsideWaitsForTheDatagramBeingDecoded) {
  Fixture fx;
  fx.startOnLoopback();
  std::atomic<bool> entered{false}, stopCalled{false}, left{false};
  fx.consumer.onMessage = [&](std::uint64_t) {
    entered = true;
    testsupport::WaitFor([&] { return stopCalled.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // still decoding when stop() is called
    left = true;
  };
  std::thread t([&] { fx.receiver.run(); });
  testsupport::MulticastSender sender(fx.group, fx.port);
  sender.Send(fx.heartbeat(1));
  const bool decoding = testsupport::WaitFor([&] { return entered.load(); });
  stopCalled = true;
  fx.receiver.stop();
  const bool leftBeforeStopReturned = left;
  t.join();
  ASSERT_TRUE(decoding);
  EXPECT_TRUE(leftBeforeStopReturned);
}

namespace {

// Two receivers on one service, each run on a thread of its own; each
// consumer, on its feed's last message, stops both receivers, as one that
// stops every feed does. Each waits (bounded) for the other feed's last
// message to be in its consumer too, so that both stops come from inside
// handlers at the same moment, each while the other receiver's handler is
// decoding.
struct StopAllRound {
  static constexpr std::uint64_t kLast = 3;

  StopAllRound() {
    for (Fixture& fx : feeds) {
      fx.startOnLoopback();
      fx.consumer.onMessage = [this](std::uint64_t seq) {
        if (seq != kLast) return;
        ++atLast;
        testsupport::WaitFor([this] { return atLast.load() == 2; }, std::chrono::seconds(2));
        for (Fixture& each : feeds) each.receiver.stop();
      };
    }
  }

  boost::asio::io_context io;
  Fixture feeds[2]{Fixture(&io), Fixture(&io)};
  std::atomic<int> atLast{0};
};

}  // namespace

// A consumer may stop any receiver, its own or another's, from its callback on
// whichever thread runs it: neither stop waits for the other's handler, and
// both runs end.
TEST(FastMulticastReceiverTest, ConsumersStoppingEachOthersReceiversEndBothRuns) {
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Shared with the run threads: should they never end, they are let go
    // and keep what they use, so the test fails instead of hanging.
    auto state = std::make_shared<StopAllRound>();
    std::future<void> runs[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
      std::packaged_task<void()> task([state, i] { state->feeds[i].receiver.run(); });
      runs[i] = task.get_future();
      threads[i] = std::thread(std::move(task));
    }
    {
      testsupport::MulticastSender senders[2] = {{state->feeds[0].group, state->feeds[0].port},
                                                 {state->feeds[1].group, state->feeds[1].port}};
      for (std::uint64_t seq = 1; seq <= StopAllRound::kLast; ++seq) {
        for (int i = 0; i < 2; ++i) senders[i].Send(state->feeds[i].heartbeat(seq));
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool ended = true;
    for (auto& run : runs) ended = run.wait_until(deadline) == std::future_status::ready && ended;
    if (!ended) {
      for (auto& t : threads) t.detach();
      FAIL() << "the runs did not end: " << state->feeds[0].consumer.count << " and "
             << state->feeds[1].consumer.count << " messages consumed";
    }
    for (auto& t : threads) t.join();
    // A last datagram the kernel dropped never reaches its consumer; then the
    // other consumer's stop alone ended both runs.
    std::uint64_t drops = 0;
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(state->feeds[i].receiver.stopping());
      drops += testsupport::KernelDropsOnUdpPort(state->feeds[i].port);
    }
    if (drops == 0) {
      EXPECT_EQ(state->atLast, 2);
      for (auto& fx : state->feeds) EXPECT_EQ(fx.consumer.lastSeq, StopAllRound::kLast);
    }
  }
}
