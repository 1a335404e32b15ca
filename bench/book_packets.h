#pragma once
// Incremental packets as a busy book sends them, for the benchmarks that feed
// the live modes or the gzip dump: 1 to 8 order updates each (about 290 bytes
// on average), values that vary as a live book's do, so compression meets
// data that does not simply repeat.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/velta_packet_builder.h"

namespace bench {

inline std::vector<std::string> BookPackets(std::size_t count = 4096) {
  std::mt19937_64 random(20261214);
  const auto in = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  std::vector<std::string> packets;
  std::uint32_t rptSeq = 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t time = 1700000000000000000ull + i * 1000 + static_cast<std::uint64_t>(in(0, 999));
    auto packet = velta_test::PacketBuilder::Incremental(static_cast<std::uint32_t>(i + 1), time,
                                                         time - static_cast<std::uint64_t>(in(0, 50000)), 7);
    for (std::int64_t m = in(1, 8); m > 0; --m) {
      packet.OrderUpdate({.entryId = in(1, 1 << 30), .price = in(99000, 101000), .size = in(1, 500),
                          .securityId = static_cast<std::int32_t>(in(1, 20)), .rptSeq = rptSeq++,
                          .action = static_cast<std::uint8_t>(in(0, 2)), .entryType = in(0, 1) ? '1' : '0'});
    }
    packets.push_back(packet.BuildString());
  }
  return packets;
}

}  // namespace bench
