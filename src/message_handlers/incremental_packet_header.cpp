/*
 * Reads the 12-byte incremental header from a wire buffer and prints it as one JSON object, either
 * into a TextBuffer or to a stream through such a buffer.
 */
#include "message_handlers/incremental_packet_header.h"

#include "utils/byte_reader.h"

namespace sbe {

IncrementalPacketHeader IncrementalPacketHeader::Load(const char* data) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(data);
  IncrementalPacketHeader h;
  // Little-endian loads at offsets 0 and 8.
  h.transact_time = utils::loadLE<std::uint64_t>(p);
  h.exchange_trading_session_id = utils::loadLE<std::uint32_t>(p + 8);
  return h;
}

void AppendJson(utils::TextBuffer& out, const IncrementalPacketHeader& header) {
  // Copied into locals first, so the calls below read plain values rather than members of the
  // packed record.
  const std::uint64_t transactTime = header.transact_time;
  const std::uint32_t sessionId = header.exchange_trading_session_id;
  out.reserve(64 + 2 * utils::kMaxIntChars);
  out.put("{\"TransactTime\": ").putInt(transactTime);
  out.put(", \"ExchangeTradingSessionID\": ").putInt(sessionId);
  out.put('}');
}

std::ostream& operator<<(std::ostream& os, const IncrementalPacketHeader& header) {
  utils::TextBuffer text;
  AppendJson(text, header);
  return os.write(text.view().data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace sbe
