#pragma once
// Decoding of one VELTA packet into its headers and message flyweights, the
// encoders of the recovery client's own packets, and the JSON text of a
// packet.
//
// A packet is a 16-byte packet header and then either (flag bit 0x0008 set)
// a 12-byte incremental header and a run of messages up to the packet's
// stated size, or one snapshot message. Each message is an 8-byte message
// header and its body. A decoded packet copies the two packet headers but
// reads its messages in place: it is valid only while the caller's buffer is
// alive and unchanged, so every caller prints a packet before it reads the
// next one into the same buffer. Decoding allocates nothing.
//
// Every failure is a std::runtime_error with a fixed text ("buffer too short
// [E100]", "buffer too short for flyweight [E107]", "buffer too short for next
// group index [E108]", "unknown value for enum <name> [E103]", "Unknown
// message <id>", "Exceeded max sbe messages 100in packet"); the packet is
// refused whole.

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <tuple>
#include <utility>
#include <variant>

#include "message_handlers/incremental_packet_header.h"
#include "message_handlers/market_data_packet_header.h"
#include "sbe_messages/quarn_pandrel_velta/message_header.h"
#include "sbe_messages/quarn_pandrel_velta/velta_messages.h"
#include "utils/text_buffer.h"

namespace quarn_pandrel_velta {

// The messages an incremental packet may carry, in union order.
using IncrementalMessage =
    std::variant<SequenceReset, Heartbeat, EmptyBook, BestPrices, OrderUpdate, OrderExecution,
                 SecurityStatus, SecurityMassStatus, SecurityGroupStatus,
                 SecurityDefinitionUpdateReport, TradingSessionStatus, DiscreteAuction>;

// The messages a snapshot packet may carry, in union order.
using SnapshotMessage =
    std::variant<SequenceReset, Heartbeat, OrderBookSnapshot, TradingSessionStatus,
                 SecurityGroupStatus, SecurityDefinition, DiscreteAuction, Logon, Logout,
                 MarketDataRequest>;

// Packet header, message header and message of a snapshot packet.
using SnapshotTuple = std::tuple<sbe::MarketDataPacketHeader, MessageHeader, SnapshotMessage>;

// The decoded incremental packet: both headers copied, up to 100 messages.
class IncrementalPacket {
 public:
  static constexpr std::size_t MAX_MESSAGES = 100;
  using Slot = std::pair<MessageHeader, IncrementalMessage>;
  // The fixed array of message slots. Slots from messages_count_ on hold
  // nothing of this packet; they are not cleared, so that decoding a packet
  // costs what its messages cost and not the whole array.
  struct Slots : std::array<Slot, MAX_MESSAGES> {
    Slots() noexcept {}
  };

  // User-provided so that making a packet does not zero the whole array.
  IncrementalPacket() noexcept {}

  sbe::MarketDataPacketHeader GetHeader() const noexcept { return std::get<0>(packet_); }
  const sbe::IncrementalPacketHeader& GetIncrementalHeader() const noexcept { return std::get<1>(packet_); }
  std::size_t MessagesCount() const noexcept { return messages_count_; }
  // Slot `index`, which must be below MessagesCount().
  const Slot& GetMessage(std::size_t index) const noexcept { return std::get<2>(packet_)[index]; }

  // Stores one message of type T whose body begins at `offset` and returns the
  // body length the walk advances by: T's schema block length plus its groups
  // and variable-length data, whatever `actingBlockLength` says.
  template <typename T>
  std::size_t AddSbeMessage(const char* data, std::size_t offset, MessageHeader& msg_header,
                            std::uint16_t actingBlockLength, std::uint16_t actingVersion,
                            std::size_t size);

  std::size_t messages_count_ = 0;
  std::tuple<sbe::MarketDataPacketHeader, sbe::IncrementalPacketHeader, Slots> packet_;
};

// The decoded snapshot packet: one message.
class SnapshotPacket {
 public:
  sbe::MarketDataPacketHeader GetHeader() const noexcept { return std::get<0>(packet_); }

  SnapshotTuple packet_;
};

class SbeCoder {
 public:
  using SbeDecodeResult = std::variant<IncrementalPacket, SnapshotPacket>;
  // A packet the recovery client wrote, as the encoders return it.
  using SbeResult = SnapshotTuple;

  static constexpr std::size_t PACKET_HEADER_SIZE = 16;
  static constexpr std::size_t INCREMENTAL_HEADER_SIZE = 12;
  static constexpr std::size_t MESSAGE_HEADER_SIZE = 8;
  static constexpr std::uint16_t ACTING_VERSION = 8;

  // One packet of `size` bytes: incremental or snapshot by bit 0x0008 of the
  // flags. A buffer shorter than the packet header is "buffer too short for
  // flyweight [E107]".
  static SbeDecodeResult decode(const char* data, std::size_t size);
  static SbeDecodeResult decodeIncremental(const char* data, std::size_t size);
  static SbeDecodeResult decodeSnapshot(const char* data, std::size_t size);

  // Writes a packet header with the system clock as sending time and `size`
  // as the packet length. `data` must be aligned for the header (the
  // reference points into it); fewer than 16 bytes is "buffer too short for
  // flyweight [E107]".
  static sbe::MarketDataPacketHeader& encodePacketHeader(char* data, std::size_t size,
                                                         std::uint32_t msg_seq_num,
                                                         std::uint16_t flags);
  // The client's packets. `size` is the packet length the caller sends (24,
  // 32 and 280); the result refers to `data` until it is written again.
  static SbeResult encodeLogon(char* data, std::size_t size, std::uint32_t msg_seq_num);
  static SbeResult encodeMarketDataRequest(char* data, std::size_t size, std::uint32_t msg_seq_num,
                                           std::uint32_t begin, std::uint32_t end);
  static SbeResult encodeLogout(char* data, std::size_t size, std::uint32_t msg_seq_num);
};

// The JSON text of a packet: its header objects and message objects joined by
// ", " on one line. Throws the flyweights' errors part way; the caller then
// drops what was appended.
void AppendPacketJson(utils::TextBuffer& out, const SbeCoder::SbeDecodeResult& packet);
void AppendPacketJson(utils::TextBuffer& out, const SbeCoder::SbeResult& packet);
void AppendPacketJson(utils::TextBuffer& out, const IncrementalPacket& packet);

// The same text on a stream; nothing is written when printing fails.
std::ostream& operator<<(std::ostream& os, const SbeCoder::SbeDecodeResult& packet);
std::ostream& operator<<(std::ostream& os, const IncrementalPacket& packet);
std::ostream& operator<<(std::ostream& os, const SbeCoder::SbeResult& packet);

[[noreturn]] void throwTooManyMessages();

template <typename T>
std::size_t IncrementalPacket::AddSbeMessage(const char* data, std::size_t offset,
                                             MessageHeader& msg_header,
                                             std::uint16_t actingBlockLength,
                                             std::uint16_t actingVersion, std::size_t size) {
  char* buffer = const_cast<char*>(data);  // flyweights only read what they decode
  if (!utils::ByteReader(data, size).fits(offset, actingBlockLength)) {
    throwCodecError(kBufferTooShort);
  }
  if (messages_count_ >= MAX_MESSAGES) throwTooManyMessages();
  Slot& slot = std::get<2>(packet_)[messages_count_];
  slot.first = msg_header;
  slot.second.template emplace<T>(buffer, offset, actingBlockLength, actingVersion, size);
  ++messages_count_;
  // Measured on a second flyweight with the schema's block length.
  T measure(buffer, offset, T::SBE_BLOCK_LENGTH, actingVersion, size);
  measure.skip();
  return measure.encodedLength();
}

}  // namespace quarn_pandrel_velta
