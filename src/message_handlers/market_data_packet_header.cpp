#include "message_handlers/market_data_packet_header.h"

#include "utils/byte_reader.h"

namespace sbe {

MarketDataPacketHeader MarketDataPacketHeader::Load(const char* data) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(data);
  MarketDataPacketHeader h;
  h.msg_seq_num = utils::loadLE<std::uint32_t>(p);
  h.msg_size = utils::loadLE<std::uint16_t>(p + 4);
  h.msg_flags = utils::loadLE<std::uint16_t>(p + 6);
  h.sending_time = utils::loadLE<std::uint64_t>(p + 8);
  return h;
}

void AppendJson(utils::TextBuffer& out, const MarketDataPacketHeader& header) {
  out.append("{\"MsgSeqNum\": ").appendInt(header.msg_seq_num);
  out.append(", \"MsgSize\": ").appendInt(header.msg_size);
  out.append(", \"MsgFlags\": \"0x").appendHex(header.msg_flags);
  out.append("\", \"SendingTime\": ").appendInt(header.sending_time);
  out.append('}');
}

std::ostream& operator<<(std::ostream& os, const MarketDataPacketHeader& header) {
  utils::TextBuffer text;
  AppendJson(text, header);
  return os.write(text.view().data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace sbe
