#pragma once
// The 12-byte header that follows the packet header of an incremental packet:
// the exchange's transaction time and trading session, carried and printed
// without interpretation. Packed so that the record is exactly its 12 wire
// bytes; it is filled field by field, never by copying a wider struct.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <type_traits>

#include "utils/text_buffer.h"

namespace sbe {

#pragma pack(push, 1)
struct IncrementalPacketHeader {
  std::uint64_t transact_time;
  std::uint32_t exchange_trading_session_id;

  static constexpr std::size_t SIZE = 12;
  // Copies the header out of 12 bytes the caller has checked.
  static IncrementalPacketHeader Load(const char* data) noexcept;
};
#pragma pack(pop)

static_assert(sizeof(IncrementalPacketHeader) == IncrementalPacketHeader::SIZE);
static_assert(std::is_trivially_copyable_v<IncrementalPacketHeader>);

// {"TransactTime": n, "ExchangeTradingSessionID": n}
void AppendJson(utils::TextBuffer& out, const IncrementalPacketHeader& header);
std::ostream& operator<<(std::ostream& os, const IncrementalPacketHeader& header);

}  // namespace sbe
