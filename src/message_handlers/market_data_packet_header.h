#pragma once
// The 16-byte header in front of every VELTA packet: sequence number, the
// packet's own length, flags (bit 0x0008 = incremental) and sending time in
// nanoseconds since the epoch. A plain record copied out of the buffer.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <type_traits>

#include "utils/text_buffer.h"

namespace sbe {

struct MarketDataPacketHeader {
  std::uint32_t msg_seq_num;
  std::uint16_t msg_size;
  std::uint16_t msg_flags;
  std::uint64_t sending_time;

  static constexpr std::size_t SIZE = 16;
  // The only flag bit the program interprets.
  static constexpr std::uint16_t INCREMENTAL_FLAG = 0x0008;

  bool IsIncremental() const noexcept { return (msg_flags & INCREMENTAL_FLAG) != 0; }
  // Copies the header out of the first 16 bytes, which the caller has checked.
  static MarketDataPacketHeader Load(const char* data) noexcept;
};

static_assert(sizeof(MarketDataPacketHeader) == MarketDataPacketHeader::SIZE);
static_assert(std::is_trivially_copyable_v<MarketDataPacketHeader>);

// {"MsgSeqNum": n, "MsgSize": n, "MsgFlags": "0x<hex>", "SendingTime": n}
void AppendJson(utils::TextBuffer& out, const MarketDataPacketHeader& header);
std::ostream& operator<<(std::ostream& os, const MarketDataPacketHeader& header);

}  // namespace sbe
