#pragma once
// Builds VELTA packets byte by byte for tests: a packet header (and the
// incremental header), then message headers and bodies written little-endian
// field by field. Build() fills in the packet's stated size unless a test
// overrides it. The typed helpers (OrderUpdate, BestPrices, ...) write whole
// valid messages for tests that only need realistic traffic.
//
//   auto bytes = velta_test::PacketBuilder::Incremental(101, 977, 950, 64)
//                    .OrderUpdate({.entryId = 42, .price = 125})
//                    .Build();

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velta_test {

inline constexpr std::uint16_t kSchemaId = 19780;
inline constexpr std::uint16_t kVersion = 8;

struct OrderUpdateFields {
  std::int64_t entryId = 1;
  std::int64_t price = 100000;
  std::int64_t size = 1;
  std::uint64_t flags = 0x1001;  // day, endOfTransaction
  std::uint64_t flags2 = 0;
  std::int32_t securityId = 1;
  std::uint32_t rptSeq = 1;
  std::uint8_t action = 0;  // New
  char entryType = '0';     // Bid
};

struct OrderExecutionFields {
  std::int64_t entryId = 1;
  std::int64_t price = 100000;
  std::int64_t size = 1;
  std::int64_t lastPx = 100000;
  std::int64_t lastQty = 1;
  std::int64_t tradeId = 1;
  std::uint64_t flags = 0x1001;
  std::uint64_t flags2 = 0;
  std::int32_t securityId = 1;
  std::uint32_t rptSeq = 1;
  std::uint8_t action = 2;  // Delete
  char entryType = '1';     // Offer
};

struct BestPricesEntry {
  std::int64_t bidPx = 100000;
  std::int64_t offerPx = 100100;
  std::int64_t bidSize = 10;
  std::int64_t offerSize = 20;
  std::int32_t securityId = 1;
};

class PacketBuilder {
 public:
  static PacketBuilder Incremental(std::uint32_t seq = 1, std::uint64_t sendingTime = 0,
                                   std::uint64_t transactTime = 0, std::uint32_t sessionId = 0,
                                   std::uint16_t flags = 0x0008) {
    PacketBuilder b;
    b.U32(seq).U16(0).U16(flags).U64(sendingTime).U64(transactTime).U32(sessionId);
    return b;
  }
  static PacketBuilder Snapshot(std::uint32_t seq = 1, std::uint64_t sendingTime = 0,
                                std::uint16_t flags = 0) {
    PacketBuilder b;
    b.U32(seq).U16(0).U16(flags).U64(sendingTime);
    return b;
  }

  // A message header.
  PacketBuilder& Header(std::uint16_t templateId, std::uint16_t blockLength,
                        std::uint16_t schemaId = kSchemaId, std::uint16_t version = kVersion) {
    return U16(blockLength).U16(templateId).U16(schemaId).U16(version);
  }

  PacketBuilder& U8(std::uint8_t v) { return Put(v); }
  PacketBuilder& U16(std::uint16_t v) { return Put(v); }
  PacketBuilder& U32(std::uint32_t v) { return Put(v); }
  PacketBuilder& U64(std::uint64_t v) { return Put(v); }
  PacketBuilder& I32(std::int32_t v) { return Put(v); }
  PacketBuilder& I64(std::int64_t v) { return Put(v); }
  PacketBuilder& F64(double v) { return Put(v); }
  PacketBuilder& Char(char v) { return Put(v); }
  // A fixed-width character array: the text, cut or padded with zero bytes.
  PacketBuilder& Chars(std::string_view text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes_.push_back(i < text.size() ? text[i] : '\0');
    return *this;
  }
  PacketBuilder& Bytes(std::string_view raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return *this;
  }
  PacketBuilder& Zeros(std::size_t n) {
    bytes_.insert(bytes_.end(), n, '\0');
    return *this;
  }
  // Group dimension headers: 3 bytes, and 4 bytes for a 16-bit count.
  PacketBuilder& Group(std::uint16_t blockLength, std::uint8_t count) {
    return U16(blockLength).U8(count);
  }
  PacketBuilder& Group2(std::uint16_t blockLength, std::uint16_t count) {
    return U16(blockLength).U16(count);
  }
  // Variable-length data: a uint16 length and the bytes.
  PacketBuilder& VarData(std::string_view text) {
    U16(static_cast<std::uint16_t>(text.size()));
    return Bytes(text);
  }

  // Overrides the stated packet size that Build() would fill in.
  PacketBuilder& MsgSize(std::uint16_t size) {
    msgSize_ = size;
    return *this;
  }

  // Whole messages with header.
  PacketBuilder& Heartbeat() { return Header(1, 0); }
  PacketBuilder& SequenceReset(std::uint32_t newSeqNo) { return Header(2, 4).U32(newSeqNo); }
  PacketBuilder& EmptyBook(std::uint32_t lastMsgSeqNumProcessed) {
    return Header(4, 4).U32(lastMsgSeqNumProcessed);
  }
  PacketBuilder& OrderUpdate(const OrderUpdateFields& f) {
    return Header(15, 50)
        .I64(f.entryId).I64(f.price).I64(f.size).U64(f.flags).U64(f.flags2)
        .I32(f.securityId).U32(f.rptSeq).U8(f.action).Char(f.entryType);
  }
  PacketBuilder& OrderExecution(const OrderExecutionFields& f) {
    return Header(16, 74)
        .I64(f.entryId).I64(f.price).I64(f.size).I64(f.lastPx).I64(f.lastQty).I64(f.tradeId)
        .U64(f.flags).U64(f.flags2).I32(f.securityId).U32(f.rptSeq).U8(f.action).Char(f.entryType);
  }
  PacketBuilder& BestPrices(const std::vector<BestPricesEntry>& entries) {
    Header(14, 0).Group(36, static_cast<std::uint8_t>(entries.size()));
    for (const auto& e : entries) {
      I64(e.bidPx).I64(e.offerPx).I64(e.bidSize).I64(e.offerSize).I32(e.securityId);
    }
    return *this;
  }
  // The client messages as a server sends them.
  PacketBuilder& Logon() { return Header(1000, 0); }
  PacketBuilder& Logout(std::string_view text = {}) { return Header(1001, 256).Chars(text, 256); }
  PacketBuilder& MarketDataRequest(std::uint32_t begin, std::uint32_t end) {
    return Header(1002, 8).U32(begin).U32(end);
  }

  std::size_t Size() const { return bytes_.size(); }

  // The packet, with msg_size = its length unless overridden.
  std::vector<char> Build() const {
    std::vector<char> out = bytes_;
    const std::uint16_t size = msgSize_ ? *msgSize_ : static_cast<std::uint16_t>(out.size());
    if (out.size() >= 6) {
      out[4] = static_cast<char>(size & 0xff);
      out[5] = static_cast<char>(size >> 8);
    }
    return out;
  }
  std::string BuildString() const {
    const auto v = Build();
    return std::string(v.begin(), v.end());
  }

 private:
  template <typename T>
  PacketBuilder& Put(T v) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));  // the tests run on little-endian hosts only
    bytes_.insert(bytes_.end(), b, b + sizeof(T));
    return *this;
  }

  std::vector<char> bytes_;
  std::optional<std::uint16_t> msgSize_;
};

}  // namespace velta_test
