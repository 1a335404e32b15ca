#pragma once
// The VELTA recovery client: each Request is one blocking TCP exchange with the
// recovery server (Logon, its answer, a MarketDataRequest for a range of
// sequence numbers, the re-sent packets up to the server's Logout, our Logout)
// and every packet sent or received goes to the formatter as it happens.
//
// No step waits without end: resolving and connecting have a deadline, and so
// has every read and write (measured from the last byte that moved). A stop
// request ends the wait for a name lookup or closes the connection at once,
// and ends the request without a Logout;
// so does a connection that fails once the stop was requested (the server's
// reset racing the stop), while a failure seen before it stays an error.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "feedhound_config.h"
#include "recovery/tcp_session.h"
#include "message_handlers/sensor_message_consumer.h"
#include "sbe/sbe_coder.h"
#include "stoppable.h"

class SbeRecoveryClient : public messages::SensorMessageConsumer, public Stoppable {
 public:
  // A feed's "Historical Replay" connection.
  struct Config {
    std::string templates_path;  // carried along, not used here
    std::string ip_address;
    int32_t port = 0;
  };

  static constexpr int BUF_SIZE = 65536;
  static constexpr unsigned LOGON_SIZE = 24;
  static constexpr unsigned MD_REQUEST_SIZE = 32;
  static constexpr unsigned LOGOUT_SIZE = 280;

  SbeRecoveryClient(const Config& config, const std::shared_ptr<messages::MsgFormatter>& formatter);
  // The server from the `tcp_recovery` address, host and port joined by a
  // colon; throws std::runtime_error "Bad IP address, port!" otherwise.
  SbeRecoveryClient(const FeedhoundConfig& config, const std::shared_ptr<messages::MsgFormatter>& formatter);

  // One exchange for the range, both ends decimal unsigned 32-bit texts
  // (checked before anything connects). `isDecode` has no effect. Failures
  // leave as exceptions; a stop request ends it quietly.
  void Request(const std::string& beginSeqNo, const std::string& endSeqNo, bool isDecode);

  // Tests shorten the deadlines; the defaults suit a real server.
  void SetDeadlines(const recovery::TcpDeadlines& deadlines) { deadlines_ = deadlines; }
  // How a host name is looked up; empty (the default), the system's way.
  void SetNameLookup(recovery::NameLookup lookup) { lookup_ = std::move(lookup); }
  const std::string& ip_address() const { return ip_address_; }
  const std::string& port() const { return port_; }

 private:
  using Session = recovery::TcpSession;
  using SbeCoder = quarn_pandrel_velta::SbeCoder;

  SbeCoder::SbeResult SendLogon(Session& s);
  SbeCoder::SbeDecodeResult RecvLogon(Session& s);
  SbeCoder::SbeResult SendMDRequest(Session& s, uint32_t beginSeqNo, uint32_t endSeqNo);
  SbeCoder::SbeResult SendLogout(Session& s);
  // Reads and decodes one packet into buf_, framed by the msg_size of its header.
  SbeCoder::SbeDecodeResult RecvPacket(Session& s);
  // Hands each packet to `op` until it answers false.
  template <typename Op>
  void ReadMessages(Session& s, Op op);
  uint32_t NextSeqNum() { return static_cast<uint32_t>(msg_seq_num_++); }

  std::string ip_address_;
  std::string port_;
  int32_t msg_seq_num_ = 1;  // runs on across every request of this client
  // 30 s without a byte from the server ends the request.
  recovery::TcpDeadlines deadlines_{std::chrono::seconds(10), std::chrono::seconds(10), std::chrono::seconds(30)};
  recovery::NameLookup lookup_;
  // Aligned for the packet header the encoders write in place.
  alignas(8) std::array<char, BUF_SIZE> buf_{};
};
