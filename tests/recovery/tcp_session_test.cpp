#include "recovery/tcp_session.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "support/loopback.h"

namespace {

using namespace std::chrono_literals;
using recovery::TcpSession;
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

}  // namespace
