#include "recovery/tcp_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/case_name.h"
#include "support/held_lookup.h"
#include "support/loopback.h"

namespace {

using namespace std::chrono_literals;
using recovery::TcpSession;
using testsupport::HeldLookup;
using testsupport::LoopbackTcpServer;
using testsupport::TcpPeer;

recovery::TcpDeadlines Short() {
  recovery::TcpDeadlines d;
  d.resolve = d.connect = d.io = 300ms;
  return d;
}

// The text of the system_error `step` throws, or "" when it throws none.
template <typename Step>
std::string ErrorOf(Step step) {
  try {
    step();
  } catch (const boost::system::system_error& e) {
    return e.what();
  }
  return "";
}

TEST(TcpSession, ReadsWritesAndSeesTheClose) {
  LoopbackTcpServer server([](TcpPeer& peer) {
    auto got = peer.ReadExact(3);
    if (got) peer.Write(std::string("abcdef"));
  });
  std::stop_source stop;
  char buf[8] = {};
  {
    TcpSession s(stop, Short());
    s.Connect("127.0.0.1", std::to_string(server.port()));
    s.Write("xyz", 3);
    s.Read(buf, 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    // Two bytes remain before the server's close: an exact read of four fails.
    const std::string error = ErrorOf([&] { s.Read(buf, 4); });
    EXPECT_EQ(error.rfind("read", 0), 0u) << error;
    EXPECT_NE(error.find("End of file"), std::string::npos) << error;
  }
  {
    TcpSession s(stop, Short());
    s.Connect("127.0.0.1", std::to_string(server.port()));
    s.Write("xyz", 3);
    s.Read(buf, 4);
    EXPECT_EQ(s.ReadSome(buf, sizeof buf), 2u);
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(s.ReadSome(buf, sizeof buf), 0u);  // the server closed
  }
}

TEST(TcpSession, SilentServerRunsIntoTheDeadline) {
  LoopbackTcpServer server([](TcpPeer& peer) { peer.PeerClosed(5s); });
  std::stop_source stop;
  TcpSession s(stop, Short());
  s.Connect("127.0.0.1", std::to_string(server.port()));
  char c;
  const auto start = std::chrono::steady_clock::now();
  const std::string error = ErrorOf([&] { s.Read(&c, 1); });
  EXPECT_EQ(error.rfind("read", 0), 0u) << error;
  EXPECT_NE(error.find("timed out"), std::string::npos) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// A stop request ends a waiting read at once. By default it closes the
// connection and every later step ends at once too; kept open, it ends the
// reads only and a last write still goes out.
TEST(TcpSession, StopRequestEndsAWaitingRead) {
  for (bool keepOpen : {false, true}) {
    std::string last;
    {
      LoopbackTcpServer server([&](TcpPeer& peer) {
        const auto bye = peer.ReadExact(3);
        if (bye) last.assign(bye->begin(), bye->end());
        peer.PeerClosed(5s);
      });
      std::stop_source stop;
      recovery::TcpDeadlines slow;  // the default deadlines, far beyond the test
      TcpSession s(stop, slow);
      s.Connect("127.0.0.1", std::to_string(server.port()));
      if (keepOpen) s.KeepOpenOnStop();
      std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
      });
      const auto start = std::chrono::steady_clock::now();
      char c;
      EXPECT_THROW(s.Read(&c, 1), TcpSession::Stopped) << keepOpen;
      EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << keepOpen;
      stopper.join();
      if (keepOpen) {
        s.Write("bye", 3);
      } else {
        EXPECT_THROW(s.Write("bye", 3), TcpSession::Stopped);
      }
      EXPECT_THROW(s.Read(&c, 1), TcpSession::Stopped) << keepOpen;
    }
    EXPECT_EQ(last, keepOpen ? "bye" : "") << keepOpen;
  }
}

// A stop that comes while a read's completion is already queued: the read
// ends with Stopped and must not leave that completion behind to run inside
// the next step (the write), where it would write into the returned read's
// frame. The peer sends without pause and the client reads one byte at a
// time, so a completion is nearly always queued when the stop comes, at a
// random moment within 60 µs. AddressSanitizer shows a completion left
// behind as a stack-use-after-scope or stack-buffer-overflow.
TEST(TcpSession, StopRacingAQueuedReadLeavesNothingBehind) {
  std::atomic<bool> done{false};
  LoopbackTcpServer server([&](TcpPeer& peer) {
    // Until the client closes: its reset ends the blocked send.
    const std::string chunk(64, 'x');
    while (!done && peer.Write(chunk)) {
    }
  });
  // One stopper for every round: starting a thread per round would cost more
  // than the round itself.
  std::atomic<std::stop_source*> armed{nullptr};
  std::atomic<int> delayUs{0};
  std::atomic<int> fired{0};
  std::thread stopper([&] {
    while (!done) {
      std::stop_source* stop = armed.exchange(nullptr);
      if (stop == nullptr) {
        std::this_thread::yield();
        continue;
      }
      const auto at = std::chrono::steady_clock::now() + std::chrono::microseconds(delayUs.load());
      while (std::chrono::steady_clock::now() < at) {
      }
      stop->request_stop();
      ++fired;
    }
  });
  struct Ends {
    std::atomic<bool>& done;
    std::thread& stopper;
    ~Ends() {
      done = true;
      stopper.join();
    }
  } ends{done, stopper};
  std::mt19937 random(26);
  std::uniform_int_distribution<int> delays(0, 60);
  const auto start = std::chrono::steady_clock::now();
  int rounds = 0;
  while (rounds < 5000 && std::chrono::steady_clock::now() - start < 3s) {
    ++rounds;
    std::stop_source stop;
    TcpSession s(stop, recovery::TcpDeadlines{});  // the defaults: no deadline is part of this
    s.Connect("127.0.0.1", std::to_string(server.port()));
    s.KeepOpenOnStop();
    char c;
    s.Read(&c, 1);  // the peer's flow has begun
    delayUs = delays(random);
    armed = &stop;
    bool stopped = false;
    try {
      for (;;) s.Read(&c, 1);
    } catch (const TcpSession::Stopped&) {
      stopped = true;
    }
    // The stop request may still be returning: the stop source must outlive it.
    while (fired < rounds) std::this_thread::yield();
    ASSERT_TRUE(stopped) << "round " << rounds;
    ASSERT_NO_THROW(s.Write("bye", 3)) << "round " << rounds;
    ASSERT_THROW(s.Read(&c, 1), TcpSession::Stopped) << "round " << rounds;
  }
  EXPECT_GT(rounds, 0);
}

TEST(TcpSession, RefusedConnectionAndBadNameAreErrors) {
  std::stop_source stop;
  {
    TcpSession s(stop, Short());
    const std::string error = ErrorOf([&] { s.Connect("127.0.0.1", std::to_string(testsupport::FreeTcpPort())); });
    EXPECT_EQ(error.rfind("connect", 0), 0u) << error;
  }
  {
    TcpSession s(stop, Short());
    // A label longer than 63 characters fails in the resolver itself, so the
    // test sends no name query off the machine.
    const std::string error = ErrorOf([&] { s.Connect(std::string(64, 'a') + ".invalid", "1"); });
    EXPECT_EQ(error.rfind("resolve", 0), 0u) << error;
  }
}

// Name servers that never answer: a stop and the resolve deadline end the
// wait for the lookup at once, and the session goes at once too, leaving the
// lookup to finish on its own thread, where it touches nothing of the
// session's (AddressSanitizer would show it once the lookup is released).
struct LookupEndCase {
  const char* name;
  bool stop;                          // requested once the lookup has begun
  std::chrono::milliseconds resolve;  // the resolve deadline
  const char* error;                  // "" for TcpSession::Stopped
};

void PrintTo(const LookupEndCase& c, std::ostream* os) { *os << c.name; }

class TcpSessionLookupEnd : public ::testing::TestWithParam<LookupEndCase> {};

TEST_P(TcpSessionLookupEnd, EndsTheWaitAndLeavesTheLookupBehind) {
  const LookupEndCase& c = GetParam();
  HeldLookup lookup;
  std::stop_source stop;
  std::thread stopper([&] {
    if (c.stop && lookup.WaitAsked(1)) stop.request_stop();
  });
  recovery::TcpDeadlines deadlines;  // the defaults but the resolve deadline
  deadlines.resolve = c.resolve;
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  bool stopped = false;
  {
    TcpSession s(stop, deadlines, lookup.Lookup());
    try {
      error = ErrorOf([&] { s.Connect("recovery.test", "7000"); });
    } catch (const TcpSession::Stopped&) {
      stopped = true;
    }
  }
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_EQ(stopped, std::string(c.error).empty()) << c.name;
  EXPECT_EQ(error, c.error) << c.name;
  EXPECT_GE(took, c.stop ? 0ms : c.resolve) << c.name;
  EXPECT_LT(took, 3s) << c.name;
  EXPECT_EQ(lookup.Asked(), std::vector<std::string>{"recovery.test:7000"}) << c.name;
  lookup.Release();
  EXPECT_TRUE(lookup.WaitReturned(1)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpSessionLookupEnd,
    ::testing::Values(LookupEndCase{"a stop while the lookup waits", true, 10s, ""},
                      LookupEndCase{"the resolve deadline", false, 300ms, "resolve: Connection timed out"}),
    testsupport::CaseName<LookupEndCase>);

// A dotted address is connected to as it stands; a name goes to the lookup,
// whose first endpoint is connected to and whose failure is a "resolve" error.
TEST(TcpSession, NumericAddressIsNotLookedUpButANameIs) {
  LoopbackTcpServer server([](TcpPeer& peer) { peer.PeerClosed(2s); });
  const std::string port = std::to_string(server.port());
  const boost::asio::ip::tcp::endpoint local(boost::asio::ip::make_address_v4("127.0.0.1"), server.port());
  const boost::asio::ip::tcp::endpoint refused(boost::asio::ip::make_address_v4("127.0.0.1"),
                                               testsupport::FreeTcpPort());
  struct Case {
    const char* name;
    std::string host;
    recovery::Endpoints answer;
    boost::system::error_code answerError;
    bool lookedUp;
    std::string error;  // "" when it connects
  };
  const Case cases[] = {
      {"a dotted address", "127.0.0.1", {}, {}, false, ""},
      {"no host name, the local host", "", {}, {}, false, ""},
      {"a name", "recovery.test", {local, refused}, {}, true, ""},
      {"a name not found", "recovery.test", {}, boost::asio::error::host_not_found, true,
       "resolve: Host not found (authoritative)"},
      {"a name without addresses", "recovery.test", {}, {}, true, "resolve: Host not found (authoritative)"},
  };
  for (const Case& c : cases) {
    HeldLookup lookup;
    lookup.Answer(c.answer, c.answerError);
    lookup.Release();
    const int accepted = server.accepted();
    std::stop_source stop;
    TcpSession s(stop, Short(), lookup.Lookup());
    EXPECT_EQ(ErrorOf([&] { s.Connect(c.host, port); }), c.error) << c.name;
    EXPECT_EQ(lookup.Asked(), c.lookedUp ? std::vector<std::string>{c.host + ":" + port} : std::vector<std::string>{})
        << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(testsupport::WaitFor([&] { return server.accepted() == accepted + 1; })) << c.name;
    }
  }
  // The system's lookup, which reads a short numeric form without asking a
  // name server: its endpoint carries the port it was given.
  const int accepted = server.accepted();
  std::stop_source stop;
  TcpSession s(stop, Short());
  EXPECT_EQ(ErrorOf([&] { s.Connect("127.1", port); }), "");
  EXPECT_TRUE(testsupport::WaitFor([&] { return server.accepted() == accepted + 1; }));
  // An empty name, which the session itself never hands on, is the local
  // host to the system's lookup too.
  recovery::Endpoints endpoints;
  EXPECT_FALSE(recovery::SystemNameLookup("", port, endpoints));
  EXPECT_EQ(endpoints, recovery::Endpoints{local});
}

}  // namespace
