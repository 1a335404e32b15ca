#include "receivers/asio_receiver.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <boost/chrono/system_clocks.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "message_handlers/message_counter.h"
#include "support/loopback.h"

namespace {

using namespace testsupport;
using boost::asio::ip::make_address;

// Keeps a copy of every block it is handed, how many it had at each flush, and
// how often its timer came.
struct RecordingHandler : IMessageHandler {
  std::vector<std::string> blocks;
  std::vector<size_t> flushes;
  int timers = 0;
  void OnMessage(const char* data, size_t size) override { blocks.emplace_back(data, size); }
  void Flush() override { flushes.push_back(blocks.size()); }
  void OnTimer() override { ++timers; }
};

class AsioReceiverTest : public ::testing::Test {
 protected:
  std::unique_ptr<AsioReceiver> Make(const std::string& group, uint16_t port, bool preamble = false,
                                     const std::string& source = "0.0.0.0",
                                     boost::shared_ptr<RecordingHandler>* handler = nullptr) {
    auto receiver = std::make_unique<AsioReceiver>(io_, make_address("127.0.0.1"), make_address("0.0.0.0"),
                                                   make_address(source), make_address(group), port, preamble,
                                                   logger_);
    auto h = boost::make_shared<RecordingHandler>();
    receiver->AddMessageHandler(h);
    if (handler) *handler = h;
    return receiver;
  }

  // Runs the event loop until `done` holds or two seconds pass.
  bool RunUntil(const std::function<bool()>& done) {
    return WaitFor([&] {
      io_.poll();
      io_.restart();
      return done();
    }, 2s);
  }

  boost::asio::io_service io_;
  std::ostringstream log_;
  Log::Logger logger_{log_, false};
};

// Two groups on one port: each receiver gets exactly its own group's datagrams,
// byte for byte, also when a datagram fills the whole UDP payload.
TEST_F(AsioReceiverTest, DeliversEachGroupsDatagramsUnchangedAndApart) {
  const std::string groupA = UniqueMulticastGroup(), groupB = UniqueMulticastGroup();
  const uint16_t port = FreeUdpPort();
  boost::shared_ptr<RecordingHandler> a, b;
  auto ra = Make(groupA, port, false, "0.0.0.0", &a);
  auto rb = Make(groupB, port, false, "0.0.0.0", &b);

  MulticastSender toA(groupA, port), toB(groupB, port);
  std::string big(65507, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  toA.Send(std::string("first to A"));
  toB.Send(std::string("only to B"));
  toA.Send(big);
  ASSERT_TRUE(RunUntil([&] { return a->blocks.size() == 2 && b->blocks.size() == 1; }));
  EXPECT_EQ(a->blocks[0], "first to A");
  EXPECT_EQ(a->blocks[1], big);
  EXPECT_EQ(b->blocks[0], "only to B");
  io_.poll();
  EXPECT_EQ(a->blocks.size(), 2u);
  EXPECT_EQ(b->blocks.size(), 1u);
}

TEST_F(AsioReceiverTest, PreambleIsMonotonicMicrosecondsInFront) {
  const std::string group = UniqueMulticastGroup();
  const uint16_t port = FreeUdpPort();
  boost::shared_ptr<RecordingHandler> h;
  auto r = Make(group, port, true, "0.0.0.0", &h);
  MulticastSender sender(group, port);
  const auto now = [] {
    return boost::chrono::duration_cast<boost::chrono::microseconds>(
               boost::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  const int64_t before = now();
  for (int i = 0; i < 3; ++i) sender.Send(std::string("datagram ") + char('0' + i));
  ASSERT_TRUE(RunUntil([&] { return h->blocks.size() == 3; }));
  const int64_t after = now();
  int64_t previous = before;
  for (int i = 0; i < 3; ++i) {
    const std::string& block = h->blocks[i];
    ASSERT_EQ(block.size(), 8u + 10u);
    int64_t stamp;
    std::memcpy(&stamp, block.data(), 8);
    EXPECT_GE(stamp, previous);
    EXPECT_LE(stamp, after);
    previous = stamp;
    EXPECT_EQ(block.substr(8), std::string("datagram ") + char('0' + i));
  }
}

// A burst that queued up on the socket is handed on whole and in order, in
// turns of bounded length (so the other connections of the event loop get
// theirs), and every turn ends with a flush: nothing is held back once the
// socket is empty. Every datagram is counted as it is taken.
TEST_F(AsioReceiverTest, BurstIsHandedOnInOrderWithAFlushAfterEachTurn) {
  const std::string group = UniqueMulticastGroup();
  const uint16_t port = FreeUdpPort();
  std::ostringstream statistics;
  Log::LockWriter<std::ostream> writer(statistics);
  for (const bool preamble : {false, true}) {
    SCOPED_TRACE(preamble);
    boost::shared_ptr<RecordingHandler> h;
    auto r = Make(group, port, preamble, "0.0.0.0", &h);
    auto counter = std::make_shared<MessageCounter>(writer, 1000);
    r->SetCounter(counter);
    r->SetReceiveBufSize(1 << 20);  // room for the whole burst even where the system caps it low
    constexpr size_t kBurst = 300;
    MulticastSender sender(group, port);
    for (size_t i = 0; i < kBurst; ++i) sender.Send("datagram " + std::to_string(i));
    ASSERT_TRUE(RunUntil([&] {
      return h->blocks.size() == kBurst && !h->flushes.empty() && h->flushes.back() == kBurst;
    })) << h->blocks.size();
    EXPECT_EQ(counter->Count(), kBurst);
    const size_t skip = preamble ? AsioReceiver::kPreambleSize : 0;
    for (size_t i = 0; i < kBurst; ++i) EXPECT_EQ(h->blocks[i].substr(skip), "datagram " + std::to_string(i));
    size_t previous = 0;
    for (const size_t at : h->flushes) {
      EXPECT_GT(at, previous);
      EXPECT_LE(at - previous, 1 + AsioReceiver::kBatchSize * AsioReceiver::kBatchesPerTurn);
      previous = at;
    }
  }
}

// A source-specific join takes the named source only.
TEST_F(AsioReceiverTest, SourceSpecificJoinFiltersBySource) {
  const std::string groupA = UniqueMulticastGroup(), groupB = UniqueMulticastGroup();
  const uint16_t port = FreeUdpPort();
  boost::shared_ptr<RecordingHandler> fromLoopback, fromElsewhere;
  auto r1 = Make(groupA, port, false, "127.0.0.1", &fromLoopback);
  auto r2 = Make(groupB, port, false, "127.0.0.2", &fromElsewhere);
  MulticastSender toA(groupA, port), toB(groupB, port);
  toB.Send(std::string("not from 127.0.0.2"));
  toA.Send(std::string("from 127.0.0.1"));
  ASSERT_TRUE(RunUntil([&] { return fromLoopback->blocks.size() == 1; }));
  EXPECT_EQ(fromLoopback->blocks[0], "from 127.0.0.1");
  io_.poll();
  EXPECT_TRUE(fromElsewhere->blocks.empty());
}

// Joins the system refuses are errors on both paths; a bad address family too.
TEST_F(AsioReceiverTest, RefusedJoinsThrow) {
  const uint16_t port = FreeUdpPort();
  for (const std::string source : {"0.0.0.0", "127.0.0.1"}) {
    SCOPED_TRACE(source);
    try {
      Make("127.0.0.5", port, false, source);  // not a multicast group
      ADD_FAILURE() << "no exception";
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("set_option", 0), 0u) << e.what();
    }
  }
  EXPECT_ANY_THROW(Make("ff02::1", port));
}

// A failed receive is logged once per run of failures and reception goes on;
// cancellation ends it quietly.
TEST_F(AsioReceiverTest, FailedReceiveIsLoggedOnceAndRearmed) {
  const std::string group = UniqueMulticastGroup();
  const uint16_t port = FreeUdpPort();
  boost::shared_ptr<RecordingHandler> h;
  auto r = Make(group, port, false, "0.0.0.0", &h);
  MulticastSender sender(group, port);

  testing::internal::CaptureStderr();
  r->HandleReceiveFrom(boost::asio::error::connection_refused, 0);
  r->HandleReceiveFrom(boost::asio::error::no_buffer_space, 0);
  r->HandleReceiveFrom(boost::asio::error::operation_aborted, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("AsioReceiver ERROR receive on " + group), std::string::npos) << err;

  // One datagram at a time, so the extra receives armed above never overlap.
  sender.Send(std::string("still here"));
  ASSERT_TRUE(RunUntil([&] { return h->blocks.size() == 1; }));
  EXPECT_EQ(h->blocks[0], "still here");
  sender.Send(std::string("and here"));
  ASSERT_TRUE(RunUntil([&] { return h->blocks.size() == 2; }));
  EXPECT_EQ(h->blocks[1], "and here");
}

// The timer comes every period whether datagrams arrive or not, and a
// receiver that goes leaves no timer behind to call it.
TEST_F(AsioReceiverTest, TimerComesWhileTheConnectionIsQuiet) {
  boost::shared_ptr<RecordingHandler> h;
  auto r = Make(UniqueMulticastGroup(), FreeUdpPort(), false, "0.0.0.0", &h);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunUntil([&] { return h->timers == 2; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * AsioReceiver::kTimerPeriod);
  EXPECT_TRUE(h->blocks.empty());
  r.reset();
  std::this_thread::sleep_for(AsioReceiver::kTimerPeriod + 100ms);
  io_.poll();
  EXPECT_EQ(h->timers, 2);
}

TEST_F(AsioReceiverTest, ReceiveBufferSizeIsSet) {
  auto r = Make(UniqueMulticastGroup(), FreeUdpPort());
  EXPECT_NO_THROW(r->SetReceiveBufSize(1 << 20));
}

}  // namespace
