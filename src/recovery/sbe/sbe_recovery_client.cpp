/*
 * Runs one recovery exchange over the SBE protocol: connect, Logon, a market-data request for a
 * sequence range, the packets that answer it, and a Logout. Every message sent or received goes
 * through the shared formatter in the order it crossed the wire. Outgoing messages are encoded
 * into the one buffer buf_ and written at their fixed size, each with the next session number.
 * Incoming packets are read into the same buffer, header first, then the rest the header
 * announces. A stop ends the exchange without a Logout.
 */
#include "recovery/sbe/sbe_recovery_client.h"

#include <stdexcept>
#include <variant>

#include "utils/seq_num.h"

namespace {

using quarn_pandrel_velta::SbeCoder;

constexpr std::size_t kHeaderSize = 16;  // the packet header every packet opens with

template <typename Message>
bool IsSnapshotOf(const SbeCoder::SbeDecodeResult& packet) {
  const auto* snapshot = std::get_if<quarn_pandrel_velta::SnapshotPacket>(&packet);
  // The third element of packet_ holds the decoded message; a result that is not a snapshot packet
  // never matches.
  return snapshot != nullptr && std::holds_alternative<Message>(std::get<2>(snapshot->packet_));
}

bool IsSnapshot(const SbeCoder::SbeDecodeResult& packet) {
  return std::holds_alternative<quarn_pandrel_velta::SnapshotPacket>(packet);
}

}  // namespace

SbeRecoveryClient::SbeRecoveryClient(const Config& config, const std::shared_ptr<messages::MsgFormatter>& formatter)
    : messages::SensorMessageConsumer(formatter), ip_address_(config.ip_address), port_(std::to_string(config.port)) {}

SbeRecoveryClient::SbeRecoveryClient(const FeedhoundConfig& config,
                                     const std::shared_ptr<messages::MsgFormatter>& formatter)
    : messages::SensorMessageConsumer(formatter) {
  recovery::SplitServerAddress(config.tcp_recovery_config_.address_, ip_address_, port_);
}

void SbeRecoveryClient::Request(const std::string& beginSeqNo, const std::string& endSeqNo, bool /*isDecode*/) {
  // Both texts are parsed before any connection is made.
  const uint32_t end = utils::ParseSeqNum(endSeqNo);
  const uint32_t begin = utils::ParseSeqNum(beginSeqNo);
  Session s(stop_token_, deadlines_, lookup_);
  try {
    s.Connect(ip_address_, port_);
    formatter_->format(SendLogon(s));
    const SbeCoder::SbeDecodeResult answer = RecvLogon(s);
    // Only a snapshot packet holding something other than a Logon is refused; a result of another
    // kind is printed and the request goes on.
    if (IsSnapshot(answer) && !IsSnapshotOf<quarn_pandrel_velta::Logon>(answer)) {
      throw std::runtime_error("Sbe Recovery ERROR: Logon isn't received.");
    }
    formatter_->format(answer);
    formatter_->format(SendMDRequest(s, begin, end));
    ReadMessages(s, [this](const SbeCoder::SbeDecodeResult& packet) {
      formatter_->format(packet);
      // Returning false ends the reading; the Logout or the packet in hand has been printed first.
      return !stop_token_.stop_requested() && !IsSnapshotOf<quarn_pandrel_velta::Logout>(packet);
    });
    if (stop_token_.stop_requested()) return;  // closed without a Logout
    formatter_->format(SendLogout(s));
  } catch (const Session::Stopped&) {
    // The stop closed the connection; no Logout follows.
  }
}

SbeCoder::SbeResult SbeRecoveryClient::SendLogon(Session& s) {
  auto sent = SbeCoder::encodeLogon(buf_.data(), LOGON_SIZE, NextSeqNum());
  s.Write(buf_.data(), LOGON_SIZE);
  return sent;
}

// The answer is framed like every other packet, so a longer one (a Logout)
// is read whole and never leaves bytes behind for the next read.
SbeCoder::SbeDecodeResult SbeRecoveryClient::RecvLogon(Session& s) { return RecvPacket(s); }

SbeCoder::SbeResult SbeRecoveryClient::SendMDRequest(Session& s, uint32_t beginSeqNo, uint32_t endSeqNo) {
  auto sent = SbeCoder::encodeMarketDataRequest(buf_.data(), MD_REQUEST_SIZE, NextSeqNum(), beginSeqNo, endSeqNo);
  s.Write(buf_.data(), MD_REQUEST_SIZE);
  return sent;
}

SbeCoder::SbeResult SbeRecoveryClient::SendLogout(Session& s) {
  auto sent = SbeCoder::encodeLogout(buf_.data(), LOGOUT_SIZE, NextSeqNum());
  s.Write(buf_.data(), LOGOUT_SIZE);
  return sent;
}

SbeCoder::SbeDecodeResult SbeRecoveryClient::RecvPacket(Session& s) {
  s.Read(buf_.data(), kHeaderSize);
  // msg_size counts the whole packet with its header: a size of 40 reads 24 more bytes and decodes
  // all 40.
  const uint16_t msg_size = sbe::MarketDataPacketHeader::Load(buf_.data()).msg_size;
  if (msg_size < kHeaderSize) {
    throw std::runtime_error("Sbe Recovery ERROR: packet size " + std::to_string(msg_size) +
                             " is shorter than its 16-byte header.");
  }
  // At most 65519 more bytes; the buffer holds 65520 behind the header.
  s.Read(buf_.data() + kHeaderSize, msg_size - kHeaderSize);
  return SbeCoder::decode(buf_.data(), msg_size);
}

template <typename Op>
void SbeRecoveryClient::ReadMessages(Session& s, Op op) {
  // The loop body is empty: op prints each packet and decides whether another is read.
  while (op(RecvPacket(s))) {
  }
}
