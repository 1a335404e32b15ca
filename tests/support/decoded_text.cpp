#include "support/decoded_text.h"

// GCC 12 reports a false -Wstringop-overflow inside std::vector::insert once
// the packet builder is inlined into these functions (a vector growing from
// empty); the builder itself is sound.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
#include "support/velta_packet_builder.h"

namespace testsupport {

// An incremental packet holding one Heartbeat.
PacketAndText HeartbeatPacket(std::uint32_t seq) {
  return {velta_test::PacketBuilder::Incremental(seq, 977, 950, 64).Heartbeat().Build(),
          "{\"MsgSeqNum\": " + std::to_string(seq) +
              ", \"MsgSize\": 36, \"MsgFlags\": \"0x8\", \"SendingTime\": 977}, {\"TransactTime\": 950, "
              "\"ExchangeTradingSessionID\": 64}, {\"blockLength\": 0, \"templateId\": 1, \"schemaId\": 19780, "
              "\"version\": 8}, {\"Name\": \"Heartbeat\", \"sbeTemplateId\": 1}"};
}

// An incremental packet with one OrderUpdate.
PacketAndText OrderUpdatePacket() {
  return {velta_test::PacketBuilder::Incremental(101, 977, 950, 64)
              .OrderUpdate({.entryId = 42, .price = 125, .size = 3, .flags = 0x1001, .flags2 = 0,
                            .securityId = 77, .rptSeq = 5, .action = 0, .entryType = '0'})
              .Build(),
          "{\"MsgSeqNum\": 101, \"MsgSize\": 86, \"MsgFlags\": \"0x8\", \"SendingTime\": 977}, "
          "{\"TransactTime\": 950, \"ExchangeTradingSessionID\": 64}, {\"blockLength\": 50, \"templateId\": 15, "
          "\"schemaId\": 19780, \"version\": 8}, {\"Name\": \"OrderUpdate\", \"sbeTemplateId\": 15, \"MDEntryID\": "
          "42, \"MDEntryPx\": {\"mantissa\": 125}, \"MDEntrySize\": 3, \"MDFlags\": [\"day\",\"endOfTransaction\"], "
          "\"MDFlags2\": [], \"SecurityID\": 77, \"RptSeq\": 5, \"MDUpdateAction\": \"New\", \"MDEntryType\": "
          "\"Bid\"}"};
}

// A snapshot packet holding one Heartbeat.
PacketAndText SnapshotHeartbeatPacket(std::uint32_t seq) {
  return {velta_test::PacketBuilder::Snapshot(seq, 5).Heartbeat().Build(),
          "{\"MsgSeqNum\": " + std::to_string(seq) +
              ", \"MsgSize\": 24, \"MsgFlags\": \"0x0\", \"SendingTime\": 5}, {\"blockLength\": 0, \"templateId\": 1, "
              "\"schemaId\": 19780, \"version\": 8}, {\"Name\": \"Heartbeat\", \"sbeTemplateId\": 1}"};
}

// An OrderUpdate whose MDUpdateAction byte the schema does not know: it
// decodes, but printing it fails.
std::vector<char> UnprintablePacket() {
  return velta_test::PacketBuilder::Incremental(200, 1, 1, 1).Heartbeat().OrderUpdate({.action = 99}).Build();
}

}  // namespace testsupport
