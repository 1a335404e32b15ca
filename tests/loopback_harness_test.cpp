#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/loopback.h"

namespace {

using namespace testsupport;

// The harness itself: a datagram sent to a group reaches a member joined on
// 127.0.0.1, a scripted server answers, and a child's output and status come back.
TEST(LoopbackHarness, MulticastReachesAMemberOnLoopback) {
  const std::string group = UniqueMulticastGroup();
  const std::uint16_t port = FreeUdpPort();
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, group.c_str(), &a.sin_addr);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ip_mreq m{};
  ::inet_pton(AF_INET, group.c_str(), &m.imr_multiaddr);
  m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
  // Membership is taken on the loopback interface, so the datagram can only arrive over loopback.
  ASSERT_EQ(::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0);

  MulticastSender sender(group, port);
  sender.Send(std::string("hello"));
  pollfd p{fd, POLLIN, 0};
  // A 2000 ms bound: a result of 0 would mean the datagram never arrived.
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  char buf[16];
  EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 5);
  ::close(fd);
}

TEST(LoopbackHarness, ScriptedServerAndChildProcess) {
  LoopbackTcpServer server([](TcpPeer& peer) {
    auto got = peer.ReadExact(4);
    if (got) peer.Write(std::string("pong"));
  });
  auto r = RunProgram({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");

  ChildProcess sleeper({"/bin/sleep", "30"});
  EXPECT_TRUE(sleeper.Running());
  sleeper.Signal(SIGTERM);
  // A child ended by a signal is expected to report 128 plus the signal number, like a shell.
  EXPECT_EQ(sleeper.Wait(), 128 + SIGTERM);

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::send(fd, "ping", 4, 0), 4);
  char buf[4];
  // MSG_WAITALL keeps recv from returning with only part of "pong".
  ASSERT_EQ(::recv(fd, buf, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(buf, 4), "pong");
  ::close(fd);
}

}  // namespace
