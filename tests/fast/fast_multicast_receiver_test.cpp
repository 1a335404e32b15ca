// The multicast receiver on loopback: any-source and source-specific joins,
// stop, and the receive buffer size.

#include <gtest/gtest.h>

#include <atomic>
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
    std::uint64_t seq = 0;
    message.getUnsignedInteger(Messages::FieldIdentity("MsgSeqNum"), seq);
    if (seq == throwOn) throw std::runtime_error("consumer failed");
    lastSeq = seq;
    ++count;
    return true;
  }
  void decodingStarted() override {}
  void decodingStopped() override {}

  std::atomic<int> count{0};
  std::atomic<int> errors{0};
  std::atomic<int> logged{0};
  std::atomic<std::uint64_t> lastSeq{0};
  std::uint64_t throwOn = 0;
};

struct Fixture {
  Fixture() : registry(fasttest::loadTemplates()), builder(consumer), assembler(registry, analyzer, builder), receiver(io) {
    assembler.decoder().setResetOnMessage(true);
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
};

}  // namespace

TEST(FastMulticastReceiverTest, AnySourceFeedDecodesDatagrams) {
  Fixture fx;
  std::string group = testsupport::UniqueMulticastGroup();
  std::uint16_t port = testsupport::FreeUdpPort();
  fx.receiver.addFeed(group, port, "0.0.0.0", "127.0.0.1");
  fx.receiver.start(fx.assembler);
  fx.receiver.setReceiveBufferSize(1 << 20);
  fx.consumer.throwOn = 2;
  testsupport::MulticastSender sender(group, port);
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
