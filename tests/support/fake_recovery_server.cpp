/*
 * Plays the test recovery server's side of each connection and builds the JSON text a formatter is
 * expected to print for it. LoopbackTcpServer calls Serve on its own thread for each accepted
 * connection; Serve reads the client's fixed-size packets, checks them with CheckClientPacket,
 * answers as the Script says, and on every return path appends one Exchange to exchanges_ under
 * mutex_. Tests on another thread poll that list, or the atomic replays_sent_, through WaitFor.
 * The recovery_json strings match what Serve sends: a Logon numbered 1, a Logout numbered 2 with
 * text "bye", and replayed packets built like DefaultPacket.
 */
#include "support/fake_recovery_server.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <regex>

#include "support/velta_packet_builder.h"

namespace testsupport {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian reads with no bounds check; callers only pass offsets inside buffers of the size
// ReadExact returned.
uint16_t U16(const Bytes& b, std::size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t U32(const Bytes& b, std::size_t at) { return U16(b, at) | (static_cast<uint32_t>(U16(b, at + 2)) << 16); }
uint64_t U64(const Bytes& b, std::size_t at) { return U32(b, at) | (static_cast<uint64_t>(U32(b, at + 4)) << 32); }

// Checks one client packet: size, flags, a sending time of today, and the
// message header; returns the packet's sequence number.
uint32_t CheckClientPacket(const Bytes& b, uint16_t size, uint16_t block, uint16_t templateId,
                           std::vector<std::string>& faults, const char* name) {
  // Each fault is prefixed with the packet's name, as in "Logon: msg_flags 1".
  auto fault = [&](const std::string& what) { faults.push_back(std::string(name) + ": " + what); };
  if (U16(b, 4) != size) fault("msg_size " + std::to_string(U16(b, 4)));
  if (U16(b, 6) != 0) fault("msg_flags " + std::to_string(U16(b, 6)));
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const int64_t sent = static_cast<int64_t>(U64(b, 8));
  // The client's sending time must not lie in the future and must be at most 60 seconds old at the
  // time of the check.
  if (sent > now || now - sent > int64_t{60'000'000'000}) fault("sending_time " + std::to_string(sent));
  if (U16(b, 16) != block) fault("blockLength " + std::to_string(U16(b, 16)));
  if (U16(b, 18) != templateId) fault("templateId " + std::to_string(U16(b, 18)));
  if (U16(b, 20) != 19780) fault("schemaId " + std::to_string(U16(b, 20)));
  if (U16(b, 22) != 8) fault("version " + std::to_string(U16(b, 22)));
  // The sequence number is read from the first four bytes and returned even when faults were
  // recorded.
  return U32(b, 0);
}

}  // namespace

// server_ is declared last, so script_ and packets_ are already set when its thread first calls
// Serve.
FakeRecoveryServer::FakeRecoveryServer(Script script, Packets packets)
    : script_(script), packets_(std::move(packets)), server_([this](TcpPeer& peer) { Serve(peer); }) {}

std::string FakeRecoveryServer::DefaultPacket(uint32_t seq) {
  // Sending time 1000 + seq, transact time 500 + seq and session 7, the same values Replayed
  // prints by default.
  return velta_test::PacketBuilder::Incremental(seq, 1000ull + seq, 500ull + seq, 7).Heartbeat().BuildString();
}

std::string FakeRecoveryServer::LogonPacket(uint32_t seq) {
  // 77 and 78 reappear as the SendingTime in ServerLogon and ServerLogout.
  return velta_test::PacketBuilder::Snapshot(seq, 77).Logon().BuildString();
}

std::string FakeRecoveryServer::LogoutPacket(uint32_t seq, const std::string& text) {
  return velta_test::PacketBuilder::Snapshot(seq, 78).Logout(text).BuildString();
}

std::vector<FakeRecoveryServer::Exchange> FakeRecoveryServer::Exchanges() {
  std::scoped_lock lock(mutex_);
  return exchanges_;
}

bool FakeRecoveryServer::WaitForExchanges(std::size_t n, std::chrono::milliseconds timeout) {
  // Each poll copies exchanges_ under the lock.
  return WaitFor([&] { return Exchanges().size() >= n; }, timeout);
}

bool FakeRecoveryServer::WaitForReplaysSent(int n, std::chrono::milliseconds timeout) {
  return WaitFor([&] { return replays_sent_ >= n; }, timeout);
}

void FakeRecoveryServer::Serve(TcpPeer& peer) {
  Exchange ex;
  // Publishing ex only at the end means Exchanges never shows a connection that is still running.
  auto finish = [&] {
    std::scoped_lock lock(mutex_);
    exchanges_.push_back(ex);
  };
  auto expect_close = [&] {
    // Nothing more may come from the client; it closes its side.
    const Bytes rest = peer.ReadUntilClose(10s);
    if (!rest.empty()) ex.faults.push_back(std::to_string(rest.size()) + " unexpected bytes");
    ex.closed_by_client = true;
  };

  // A connection that closes before 24 bytes arrive ends with the single fault "no Logon".
  const auto logon = peer.ReadExact(24);
  if (!logon) {
    ex.faults.push_back("no Logon");
    return finish();
  }
  ex.logon_seq = CheckClientPacket(*logon, 24, 0, 1000, ex.faults, "Logon");

  switch (script_) {
    case Script::Silent:
      expect_close();
      return finish();
    case Script::LogoutForLogon:
      peer.Write(LogoutPacket(1, "not today"));
      expect_close();
      return finish();
    // Replay, ShortMsgSize, CloseMidPacket and HoldAfterReplay answer the Logon with the server's
    // Logon.
    default:
      peer.Write(LogonPacket(1));
  }

  const auto request = peer.ReadExact(32);
  if (!request) {
    ex.faults.push_back("no MarketDataRequest");
    return finish();
  }
  ex.got_request = true;
  ex.request_seq = CheckClientPacket(*request, 32, 8, 1002, ex.faults, "MarketDataRequest");
  // ApplBegSeqNum and ApplEndSeqNum follow the 24 bytes of header and message header.
  ex.begin = U32(*request, 24);
  ex.end = U32(*request, 28);

  switch (script_) {
    case Script::ShortMsgSize:
      // Only the first 16 bytes of a packet that declares msg_size 12 are sent.
      peer.Write(velta_test::PacketBuilder::Incremental(ex.begin).MsgSize(12).BuildString().substr(0, 16));
      expect_close();
      return finish();
    case Script::CloseMidPacket: {
      peer.Write(packets_(ex.begin));
      const std::string next = packets_(ex.begin + 1);
      // Half of the next packet: a 40-byte packet sends 20 bytes.
      peer.Write(next.substr(0, next.size() / 2));
      // expect_close is skipped, so closed_by_client stays false here.
      return finish();  // the harness closes the connection
    }
    default:
      break;
  }

  // A 64-bit counter keeps end = 4294967295 from wrapping and looping forever; begin > end sends
  // nothing.
  for (uint64_t seq = ex.begin; seq <= ex.end; ++seq) {
    if (!peer.Write(packets_(static_cast<uint32_t>(seq)))) break;
  }
  // Counted once per range even when a write failed part-way or the range was empty.
  ++replays_sent_;
  if (script_ == Script::HoldAfterReplay) {
    expect_close();
    return finish();
  }
  peer.Write(LogoutPacket(2, "bye"));

  // A missing client Logout is not a fault; got_logout simply stays false.
  const auto logout = peer.ReadExact(280);
  if (logout) {
    ex.got_logout = true;
    ex.logout_seq = CheckClientPacket(*logout, 280, 256, 1001, ex.faults, "Logout");
    // Bytes 24 to 279 are the 256-byte text block, and every one of them must be zero.
    for (std::size_t i = 24; i < 280; ++i) {
      if ((*logout)[i] != 0) {
        ex.faults.push_back("Logout text is not empty");
        break;
      }
    }
  }
  expect_close();
  finish();
}

namespace recovery_json {

namespace {

// The client's SendingTime is written as T, the form NormaliseSendingTimes produces from the real
// clock value.
std::string ClientPacket(uint32_t seq, int size, int block, int templateId, const std::string& message) {
  return "{\"MsgSeqNum\": " + std::to_string(seq) + ", \"MsgSize\": " + std::to_string(size) +
         ", \"MsgFlags\": \"0x0\", \"SendingTime\": T}, {\"blockLength\": " + std::to_string(block) +
         ", \"templateId\": " + std::to_string(templateId) + ", \"schemaId\": 19780, \"version\": 8}, " + message;
}

}  // namespace

std::string SentLogon(uint32_t seq) {
  return ClientPacket(seq, 24, 0, 1000, "{\"Name\": \"Logon\", \"sbeTemplateId\": 1000}");
}

std::string SentRequest(uint32_t seq, uint32_t begin, uint32_t end) {
  return ClientPacket(seq, 32, 8, 1002,
                      "{\"Name\": \"MarketDataRequest\", \"sbeTemplateId\": 1002, \"ApplBegSeqNum\": " +
                          std::to_string(begin) + ", \"ApplEndSeqNum\": " + std::to_string(end) + "}");
}

std::string SentLogout(uint32_t seq) {
  return ClientPacket(seq, 280, 256, 1001, "{\"Name\": \"Logout\", \"sbeTemplateId\": 1001, \"Text\": \"\"}");
}

std::string ServerLogon() {
  return "{\"MsgSeqNum\": 1, \"MsgSize\": 24, \"MsgFlags\": \"0x0\", \"SendingTime\": 77}, {\"blockLength\": 0, "
         "\"templateId\": 1000, \"schemaId\": 19780, \"version\": 8}, {\"Name\": \"Logon\", \"sbeTemplateId\": 1000}";
}

std::string ServerLogout() {
  return "{\"MsgSeqNum\": 2, \"MsgSize\": 280, \"MsgFlags\": \"0x0\", \"SendingTime\": 78}, {\"blockLength\": 256, "
         "\"templateId\": 1001, \"schemaId\": 19780, \"version\": 8}, {\"Name\": \"Logout\", \"sbeTemplateId\": 1001, "
         "\"Text\": \"bye\"}";
}

// MsgFlags 0x8 and size 36 describe DefaultPacket; only ExchangeTradingSessionID changes with
// session.
std::string Replayed(uint32_t seq, uint32_t session) {
  return "{\"MsgSeqNum\": " + std::to_string(seq) + ", \"MsgSize\": 36, \"MsgFlags\": \"0x8\", \"SendingTime\": " +
         std::to_string(1000ull + seq) + "}, {\"TransactTime\": " + std::to_string(500ull + seq) +
         ", \"ExchangeTradingSessionID\": " + std::to_string(session) + "}, {\"blockLength\": 0, \"templateId\": 1, \"schemaId\": 19780, "
         "\"version\": 8}, {\"Name\": \"Heartbeat\", \"sbeTemplateId\": 1}";
}

std::string Array(const std::vector<std::string>& lines) {
  std::string out = "[";
  // An empty list gives "[]"; lines are separated by a comma and a newline with no indentation.
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? ",\n" : "") + lines[i];
  return out + "]";
}

std::string NormaliseSendingTimes(const std::string& text) {
  // The server's times are small; the client's are the clock now.
  static const std::regex clock("\"SendingTime\": \\d{12,}");
  return std::regex_replace(text, clock, "\"SendingTime\": T");
}

}  // namespace recovery_json

}  // namespace testsupport
