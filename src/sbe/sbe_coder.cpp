/*
 * Decodes SBE packets into a variant of incremental and snapshot kinds, encodes the client's
 * Logon, MarketDataRequest and Logout packets in place in a caller's buffer, and turns either
 * result into JSON text. decode reads the incremental flag of the packet header, then walks every
 * message up to the header's msg_size or wraps the one snapshot message. In both walks
 * dispatchTemplateId maps the template id to a variant alternative, and an id no alternative
 * declares ends the decode with "Unknown message". All three encoders take one path: room check,
 * packet header, message header, then the message flyweight wrapped behind them.
 */
#include "sbe/sbe_coder.h"

#include <bit>
#include <chrono>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "utils/byte_reader.h"

namespace quarn_pandrel_velta {

namespace {

// Calls `f.template operator()<I>()` for the alternative I of `Variant` whose
// template id is `id`; false when no alternative has it. The packet kinds'
// unions are thus the only tables of which ids each kind accepts.
template <typename Variant, typename F, std::size_t... I>
bool dispatchTemplateId(std::uint16_t id, F&& f, std::index_sequence<I...>) {
  // The || fold stops at the first alternative whose SBE_TEMPLATE_ID equals id, so f runs at most
  // once; if two alternatives shared an id, the earlier one in the variant would win.
  return ((id == std::variant_alternative_t<I, Variant>::SBE_TEMPLATE_ID
               ? (f.template operator()<I>(), true)
               : false) ||
          ...);
}

template <typename Variant, typename F>
bool dispatchTemplateId(std::uint16_t id, F&& f) {
  return dispatchTemplateId<Variant>(id, std::forward<F>(f),
                                     std::make_index_sequence<std::variant_size_v<Variant>>{});
}

[[noreturn]] void throwUnknownMessage(std::uint16_t id) {
  throw std::runtime_error("Unknown message " + std::to_string(id));
}

void appendMessageJson(utils::TextBuffer& out, const MessageHeader& header, const auto& message) {
  // Reserves room for the longest message header JSON and the two two-character ", " separators;
  // the message's own JSON is not counted here.
  out.reserve(MessageHeader::MAX_JSON_LENGTH + 4);
  out.put(", ");
  header.putJson(out);
  out.put(", ");
  std::visit([&out](const auto& m) { m.appendJson(out); }, message);
}

std::ostream& writeText(std::ostream& os, const utils::TextBuffer& text) {
  // Writes exactly size() bytes of the view, so no terminating zero is needed.
  return os.write(text.view().data(), static_cast<std::streamsize>(text.size()));
}

// Wall-clock nanoseconds since the epoch, the time stamp of each encoded packet header.
std::uint64_t nowNs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The room check every client packet makes before it writes anything.
void checkRoom(std::size_t size, std::size_t blockLength) {
  // A buffer shorter than both headers gives kFlyweightTooShort; one that holds the headers but
  // not the blockLength bytes of the root block gives kBufferTooShort. Both checks run before any
  // byte is written.
  if (size < SbeCoder::PACKET_HEADER_SIZE + SbeCoder::MESSAGE_HEADER_SIZE) {
    throwCodecError(kFlyweightTooShort);
  }
  if (size < SbeCoder::PACKET_HEADER_SIZE + SbeCoder::MESSAGE_HEADER_SIZE + blockLength) {
    throwCodecError(kBufferTooShort);
  }
}

// Packet header, message header, and the message wrapped for encoding.
template <typename T>
SbeCoder::SbeResult encodeSnapshot(char* data, std::size_t size, std::uint32_t msg_seq_num) {
  checkRoom(size, T::SBE_BLOCK_LENGTH);
  // Flags 0 leave the incremental bit clear, so decode reading these bytes back takes the snapshot
  // road.
  const sbe::MarketDataPacketHeader header = SbeCoder::encodePacketHeader(data, size, msg_seq_num, 0);
  MessageHeader messageHeader(data, SbeCoder::PACKET_HEADER_SIZE, size, SbeCoder::ACTING_VERSION);
  messageHeader.blockLength(T::SBE_BLOCK_LENGTH)
      .templateId(T::SBE_TEMPLATE_ID)
      .schemaId(T::SBE_SCHEMA_ID)
      .version(T::SBE_SCHEMA_VERSION);
  SbeCoder::SbeResult result{header, messageHeader, SnapshotMessage(std::in_place_type<T>)};
  // The flyweight is wrapped inside the finished result, so the object returned is the one
  // pointing at the body at PACKET_HEADER_SIZE + MESSAGE_HEADER_SIZE.
  std::get<T>(std::get<2>(result)).wrapForEncode(data, SbeCoder::PACKET_HEADER_SIZE + SbeCoder::MESSAGE_HEADER_SIZE, size);
  return result;
}

}  // namespace

void throwTooManyMessages() {
  throw std::runtime_error("Exceeded max sbe messages " + std::to_string(IncrementalPacket::MAX_MESSAGES) +
                           "in packet");
}

SbeCoder::SbeDecodeResult SbeCoder::decode(const char* data, std::size_t size) {
  // Choosing the road needs only the packet header's bytes; each decoder checks the longer headers
  // it needs itself.
  const std::uint8_t* header = utils::ByteReader(data, size).at(0, PACKET_HEADER_SIZE, kFlyweightTooShort);
  // Bit 0x0008 of the flags, which sit little-endian at offset 6.
  if (header[6] & sbe::MarketDataPacketHeader::INCREMENTAL_FLAG) return decodeIncremental(data, size);
  return decodeSnapshot(data, size);
}

SbeCoder::SbeDecodeResult SbeCoder::decodeIncremental(const char* data, std::size_t size) {
  const utils::ByteReader reader(data, size);
  reader.at(0, PACKET_HEADER_SIZE + INCREMENTAL_HEADER_SIZE, kFlyweightTooShort);
  char* buffer = const_cast<char*>(data);  // flyweights only read what they decode

  // The result is built in place as alternative 0 and filled through packet, so the messages land
  // in the returned object.
  SbeDecodeResult result(std::in_place_index<0>);
  IncrementalPacket& packet = std::get<0>(result);
  const sbe::MarketDataPacketHeader header = sbe::MarketDataPacketHeader::Load(data);
  std::get<0>(packet.packet_) = header;
  std::get<1>(packet.packet_) = sbe::IncrementalPacketHeader::Load(data + PACKET_HEADER_SIZE);

  // The stated size only decides where the walk stops; every check is made
  // against the buffer.
  std::size_t position = PACKET_HEADER_SIZE + INCREMENTAL_HEADER_SIZE;
  while (position < header.msg_size) {
    MessageHeader messageHeader(buffer, position, size, ACTING_VERSION);
    const std::uint16_t blockLength = messageHeader.blockLength();
    const std::uint16_t templateId = messageHeader.templateId();
    const std::uint16_t version = messageHeader.version();
    const std::size_t body = position + MESSAGE_HEADER_SIZE;
    std::size_t length = 0;
    const bool known = dispatchTemplateId<IncrementalMessage>(templateId, [&]<std::size_t I>() {
      using T = std::variant_alternative_t<I, IncrementalMessage>;
      length = packet.AddSbeMessage<T>(data, body, messageHeader, blockLength, version, size);
    });
    // The throw leaves the walk, so the messages this packet has already decoded are not returned
    // either.
    if (!known) throwUnknownMessage(templateId);
    position = body + length;
  }
  return result;
}

SbeCoder::SbeDecodeResult SbeCoder::decodeSnapshot(const char* data, std::size_t size) {
  const utils::ByteReader reader(data, size);
  reader.at(0, PACKET_HEADER_SIZE + MESSAGE_HEADER_SIZE, kFlyweightTooShort);
  char* buffer = const_cast<char*>(data);  // flyweights only read what they decode

  SbeDecodeResult result(std::in_place_index<1>);
  SnapshotTuple& packet = std::get<1>(result).packet_;
  std::get<0>(packet) = sbe::MarketDataPacketHeader::Load(data);
  MessageHeader& messageHeader = std::get<1>(packet);
  // The message header is wrapped inside the result's tuple, so the header returned reads the same
  // buffer as the message.
  messageHeader.wrap(buffer, PACKET_HEADER_SIZE, ACTING_VERSION, size);
  const std::uint16_t blockLength = messageHeader.blockLength();
  const std::uint16_t templateId = messageHeader.templateId();
  const std::uint16_t version = messageHeader.version();
  const std::size_t body = PACKET_HEADER_SIZE + MESSAGE_HEADER_SIZE;
  // Only the root block is checked here; groups and variable-length data are
  // walked, with their checks, when the message is printed.
  const bool known = dispatchTemplateId<SnapshotMessage>(templateId, [&]<std::size_t I>() {
    // Constructs the matching alternative's flyweight inside the result, over the body that starts
    // right after both headers.
    std::get<2>(packet).template emplace<I>(buffer, body, blockLength, version, size);
  });
  if (!known) throwUnknownMessage(templateId);
  return result;
}

sbe::MarketDataPacketHeader& SbeCoder::encodePacketHeader(char* data, std::size_t size,
                                                         std::uint32_t msg_seq_num,
                                                         std::uint16_t flags) {
  static_assert(std::endian::native == std::endian::little,
                "the header is written in place in its wire layout");
  if (size < PACKET_HEADER_SIZE) throwCodecError(kFlyweightTooShort);
  // The header object is created directly in the buffer, so the buffer must meet the header's
  // alignment; the recovery client keeps its buffer alignas(8) for this.
  if (reinterpret_cast<std::uintptr_t>(data) % alignof(sbe::MarketDataPacketHeader) != 0) {
    throw std::invalid_argument("packet buffer is not aligned for its header");
  }
  // The whole buffer size becomes the header's size field, so callers pass the exact packet size:
  // a 24-byte buffer yields a header stating 24.
  return *new (data) sbe::MarketDataPacketHeader{msg_seq_num, static_cast<std::uint16_t>(size), flags, nowNs()};
}

SbeCoder::SbeResult SbeCoder::encodeLogon(char* data, std::size_t size, std::uint32_t msg_seq_num) {
  return encodeSnapshot<Logon>(data, size, msg_seq_num);
}

SbeCoder::SbeResult SbeCoder::encodeMarketDataRequest(char* data, std::size_t size,
                                                      std::uint32_t msg_seq_num, std::uint32_t begin,
                                                      std::uint32_t end) {
  SbeResult result = encodeSnapshot<MarketDataRequest>(data, size, msg_seq_num);
  // The range goes into the flyweight that encodeSnapshot has already wrapped over the body.
  std::get<MarketDataRequest>(std::get<2>(result)).applBegSeqNum(begin).applEndSeqNum(end);
  return result;
}

SbeCoder::SbeResult SbeCoder::encodeLogout(char* data, std::size_t size, std::uint32_t msg_seq_num) {
  SbeResult result = encodeSnapshot<Logout>(data, size, msg_seq_num);
  // The client never says why it leaves: the text is all zero bytes, whatever
  // the buffer held before.
  std::get<Logout>(std::get<2>(result)).putText("");
  return result;
}

void AppendPacketJson(utils::TextBuffer& out, const IncrementalPacket& packet) {
  sbe::AppendJson(out, std::get<0>(packet.packet_));
  out.append(", ");
  sbe::AppendJson(out, std::get<1>(packet.packet_));
  const auto& slots = std::get<2>(packet.packet_);
  // Only the first messages_count_ slots hold this packet's messages; the slots after them are not
  // printed.
  for (std::size_t i = 0; i < packet.messages_count_; ++i) {
    appendMessageJson(out, slots[i].first, slots[i].second);
  }
}

void AppendPacketJson(utils::TextBuffer& out, const SbeCoder::SbeResult& packet) {
  sbe::AppendJson(out, std::get<0>(packet));
  appendMessageJson(out, std::get<1>(packet), std::get<2>(packet));
}

void AppendPacketJson(utils::TextBuffer& out, const SbeCoder::SbeDecodeResult& packet) {
  if (const auto* incremental = std::get_if<IncrementalPacket>(&packet)) {
    AppendPacketJson(out, *incremental);
  } else {
    AppendPacketJson(out, std::get<SnapshotPacket>(packet).packet_);
  }
}

std::ostream& operator<<(std::ostream& os, const SbeCoder::SbeDecodeResult& packet) {
  // Each operator<< builds the whole JSON text first, then hands it to the stream in one write.
  utils::TextBuffer text;
  AppendPacketJson(text, packet);
  return writeText(os, text);
}

std::ostream& operator<<(std::ostream& os, const IncrementalPacket& packet) {
  utils::TextBuffer text;
  AppendPacketJson(text, packet);
  return writeText(os, text);
}

std::ostream& operator<<(std::ostream& os, const SbeCoder::SbeResult& packet) {
  utils::TextBuffer text;
  AppendPacketJson(text, packet);
  return writeText(os, text);
}

}  // namespace quarn_pandrel_velta
