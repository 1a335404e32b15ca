#pragma once
// One row per VELTA message type: how to write it (message header and body,
// distinct values in every field) and the JSON text it must print as (its
// message header object, ", " and its message object), with the packet kinds
// that accept it. The decoding, truncation and fuzz-seed tests all walk these.

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/velta_packet_builder.h"

namespace velta_test {

struct MessageCase {
  const char* name;
  std::function<void(PacketBuilder&)> write;
  std::string json;
  bool incremental;
  bool snapshot;
};

inline constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// The packet texts around a message, for a packet built by Incremental(7,
// 1700000000000000000, 1699999999999999999, 4242) or Snapshot(8, 1700000000000000001).
inline std::string IncrementalPrefix(std::size_t size) {
  return "{\"MsgSeqNum\": 7, \"MsgSize\": " + std::to_string(size) +
         ", \"MsgFlags\": \"0x8\", \"SendingTime\": 1700000000000000000}, "
         "{\"TransactTime\": 1699999999999999999, \"ExchangeTradingSessionID\": 4242}";
}
inline std::string SnapshotPrefix(std::size_t size) {
  return "{\"MsgSeqNum\": 8, \"MsgSize\": " + std::to_string(size) +
         ", \"MsgFlags\": \"0x0\", \"SendingTime\": 1700000000000000001}";
}
inline PacketBuilder IncrementalPacketBuilder() {
  return PacketBuilder::Incremental(7, 1700000000000000000ULL, 1699999999999999999ULL, 4242);
}
inline PacketBuilder SnapshotPacketBuilder() { return PacketBuilder::Snapshot(8, 1700000000000000001ULL); }

inline std::string HeaderJson(int blockLength, int templateId) {
  return "{\"blockLength\": " + std::to_string(blockLength) + ", \"templateId\": " +
         std::to_string(templateId) + ", \"schemaId\": 19780, \"version\": 8}, ";
}

const std::vector<MessageCase>& MessageCases();

}  // namespace velta_test
