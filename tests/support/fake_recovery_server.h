#pragma once
// A VELTA recovery server on 127.0.0.1 for the tests, built on
// LoopbackTcpServer. Each connection checks the exact bytes the client sends
// (24-byte Logon, 32-byte MarketDataRequest, 280-byte Logout) and records what
// it saw; the server then plays one scripted answer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback.h"

namespace testsupport {

class FakeRecoveryServer {
 public:
  enum class Script {
    Replay,           // Logon, the packets of the range, Logout; expects the client's Logout
    LogoutForLogon,   // answers the Logon with a Logout
    ShortMsgSize,     // after the request, a packet header stating msg_size 12
    CloseMidPacket,   // after the request, one whole packet, half of the next, close
    Silent,           // reads the Logon and never answers
    HoldAfterReplay,  // Logon and the packets of the range, then nothing more
  };

  // What one connection saw from the client; `faults` lists every byte that
  // differed from what a client must send.
  struct Exchange {
    uint32_t logon_seq = 0;
    uint32_t request_seq = 0;
    uint32_t begin = 0;
    uint32_t end = 0;
    uint32_t logout_seq = 0;
    bool got_request = false;
    bool got_logout = false;
    bool closed_by_client = false;
    std::vector<std::string> faults;
  };

  // The bytes of the re-sent packet with the given sequence number.
  using Packets = std::function<std::string(uint32_t seq)>;

  explicit FakeRecoveryServer(Script script, Packets packets = DefaultPacket);

  uint16_t port() const { return server_.port(); }
  std::string address() const { return server_.address(); }
  int accepted() const { return server_.accepted(); }
  // Exchanges that have ended, in order.
  std::vector<Exchange> Exchanges();
  // Waits until `n` exchanges have ended.
  bool WaitForExchanges(std::size_t n, std::chrono::milliseconds timeout = 5s);
  // Waits until the packets of `n` ranges have been written to the client.
  bool WaitForReplaysSent(int n, std::chrono::milliseconds timeout = 5s);

  // An incremental packet with one heartbeat and a sending time of 1000 + seq.
  static std::string DefaultPacket(uint32_t seq);
  // The server's Logon and Logout as it sends them.
  static std::string LogonPacket(uint32_t seq);
  static std::string LogoutPacket(uint32_t seq, const std::string& text);

 private:
  void Serve(TcpPeer& peer);

  Script script_;
  Packets packets_;
  std::mutex mutex_;
  std::vector<Exchange> exchanges_;
  std::atomic<int> replays_sent_{0};
  LoopbackTcpServer server_;  // last: its thread stops before the rest goes
};

// The JSON text the formatter prints for each packet of an exchange with this
// server. The client's own sending times are the clock's, so a test passes
// its output through NormaliseSendingTimes and expects "T" for them.
namespace recovery_json {
std::string SentLogon(uint32_t seq);
std::string SentRequest(uint32_t seq, uint32_t begin, uint32_t end);
std::string SentLogout(uint32_t seq);
std::string ServerLogon();
std::string ServerLogout();  // its text is "bye"
// DefaultPacket(seq); another trading session's packet with that number
// differs in its session id only.
std::string Replayed(uint32_t seq, uint32_t session = 7);
// Lines joined the way the formatter writes its array.
std::string Array(const std::vector<std::string>& lines);
std::string NormaliseSendingTimes(const std::string& text);
}  // namespace recovery_json

}  // namespace testsupport
