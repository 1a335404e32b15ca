/*
 * Copies the 16-byte packet header out of a wire buffer and prints it as one JSON object, with the
 * flags in hexadecimal.
 */
#include "message_handlers/market_data_packet_header.h"

#include "utils/byte_reader.h"

namespace sbe {

MarketDataPacketHeader MarketDataPacketHeader::Load(const char* data) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(data);
  MarketDataPacketHeader h;
  // Little-endian fields at offsets 0, 4, 6 and 8.
  h.msg_seq_num = utils::loadLE<std::uint32_t>(p);
  h.msg_size = utils::loadLE<std::uint16_t>(p + 4);
  h.msg_flags = utils::loadLE<std::uint16_t>(p + 6);
  h.sending_time = utils::loadLE<std::uint64_t>(p + 8);
  return h;
}

void AppendJson(utils::TextBuffer& out, const MarketDataPacketHeader& header) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(80 + 3 * utils::kMaxIntChars);
  out.put("{\"MsgSeqNum\": ").putInt(header.msg_seq_num);
  out.put(", \"MsgSize\": ").putInt(header.msg_size);
  out.put(", \"MsgFlags\": \"0x");
  // Lower-case hexadecimal without leading zeros, at most four digits.
  const unsigned flags = header.msg_flags;
  bool leading = true;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned digit = (flags >> shift) & 0xF;
    // Example: flags 0x0008 print as 0x8, 0x1a00 as 0x1a00, and 0 as 0x0, because the last digit
    // is never skipped.
    if (digit == 0 && leading && shift != 0) continue;
    leading = false;
    out.put(kHex[digit]);
  }
  out.put("\", \"SendingTime\": ").putInt(header.sending_time);
  out.put('}');
}

// Goes through a TextBuffer, so the stream gets exactly the text AppendJson builds.
std::ostream& operator<<(std::ostream& os, const MarketDataPacketHeader& header) {
  utils::TextBuffer text;
  AppendJson(text, header);
  return os.write(text.view().data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace sbe
