// Decoding and printing a realistic mix of incremental packets: about five
// book messages per packet (order updates, an execution, best prices), values
// varied so that numbers have realistic widths. Reports packets and bytes of
// JSON text per second, and the heap allocations decoding makes (none).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <sstream>
#include <vector>

#include "sbe/sbe_coder.h"
#include "support/velta_packet_builder.h"

namespace {

// Raised by the replacement operator new at the end of the file; BM_DecodeOnly reads it before and
// after its loop and divides the difference by the iteration count.
std::atomic<std::size_t> g_allocations{0};

std::vector<std::vector<char>> MakePackets(std::size_t count) {
  // The fixed seed gives the same packets on every run, so results can be compared between runs.
  std::mt19937_64 rng(42);
  // rng() % 20000000 lies in 0..19999999, so prices run from 1000000 to 20999999 and print with 7
  // or 8 digits.
  auto price = [&] { return static_cast<std::int64_t>(rng() % 20000000) + 1000000; };
  std::vector<std::vector<char>> packets;
  // Each packet advances this time by less than 100000, so times only ever grow across the set.
  std::uint64_t time = 1765700000000000000ull;
  for (std::size_t i = 0; i < count; ++i) {
    time += rng() % 100000;
    // Sequence numbers are 1000000 + i, one per packet.
    auto b = velta_test::PacketBuilder::Incremental(static_cast<std::uint32_t>(1000000 + i), time, time - 5000,
                                                    6543);
    // Each packet gets 3 or 4 order updates.
    const int updates = 3 + static_cast<int>(rng() % 2);
    for (int u = 0; u < updates; ++u) {
      // Only the last update of a packet carries flags 0x1001; the others carry 0x1.
      b.OrderUpdate({.entryId = static_cast<std::int64_t>(rng() % 10000000000000ull),
                     .price = price(),
                     .size = static_cast<std::int64_t>(rng() % 500) + 1,
                     .flags = (u == updates - 1 ? 0x1001u : 0x1u),
                     .flags2 = 0,
                     .securityId = static_cast<std::int32_t>(rng() % 4000000),
                     .rptSeq = static_cast<std::uint32_t>(rng() % 100000000),
                     .action = static_cast<std::uint8_t>(rng() % 3),
                     .entryType = (rng() & 1) ? '0' : '1'});
    }
    // One random bit chooses whether the packet ends with an execution or with a best-prices
    // entry.
    if (rng() % 2) {
      b.OrderExecution({.entryId = static_cast<std::int64_t>(rng() % 10000000000000ull),
                        .price = price(),
                        .size = static_cast<std::int64_t>(rng() % 100),
                        .lastPx = price(),
                        .lastQty = static_cast<std::int64_t>(rng() % 100) + 1,
                        .tradeId = static_cast<std::int64_t>(rng() % 10000000000000ull),
                        .flags = 0x20000001001ull,
                        .flags2 = 0,
                        .securityId = static_cast<std::int32_t>(rng() % 4000000),
                        .rptSeq = static_cast<std::uint32_t>(rng() % 100000000),
                        .action = 1,
                        .entryType = '1'});
    } else {
      b.BestPrices({{price(), price(), static_cast<std::int64_t>(rng() % 1000),
                     static_cast<std::int64_t>(rng() % 1000), static_cast<std::int32_t>(rng() % 4000000)}});
    }
    packets.push_back(b.Build());
  }
  return packets;
}

const std::vector<std::vector<char>>& Packets() {
  // The function-local static builds the 256 packets on the first call, so generation stays
  // outside every timed loop.
  static const auto packets = MakePackets(256);
  return packets;
}

void BM_DecodeAndPrint(benchmark::State& state) {
  const auto& packets = Packets();
  utils::TextBuffer text;
  std::size_t jsonBytes = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask cycles through the 256 packets (i = 256 gives index 0); it matches only while
    // Packets() holds exactly 256.
    const auto& p = packets[i++ & 255];
    // Clearing first makes text.size() one packet's JSON length, which jsonBytes sums.
    text.clear();
    quarn_pandrel_velta::AppendPacketJson(text, quarn_pandrel_velta::SbeCoder::decode(p.data(), p.size()));
    jsonBytes += text.size();
    // Keeps the printed text observable so the formatting is not optimised away.
    benchmark::DoNotOptimize(text.view().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // Bytes counted are JSON output bytes, so the reported byte rate is printing throughput, not
  // input size.
  state.SetBytesProcessed(static_cast<std::int64_t>(jsonBytes));
  state.counters["json_bytes_per_packet"] =
      benchmark::Counter(static_cast<double>(jsonBytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DecodeAndPrint);

void BM_DecodeOnly(benchmark::State& state) {
  const auto& packets = Packets();
  std::size_t i = 0;
  // Taken after Packets() so that the packets' own allocations are not counted.
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    const auto& p = packets[i++ & 255];
    auto packet = quarn_pandrel_velta::SbeCoder::decode(p.data(), p.size());
    benchmark::DoNotOptimize(packet);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // Zero here means decoding allocated nothing across the loop.
  state.counters["allocations_per_packet"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DecodeOnly);

// The stream form, as the formatters' callers outside the hot path use it.
void BM_DecodeAndStream(benchmark::State& state) {
  const auto& packets = Packets();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = packets[i++ & 255];
    // A new stream per iteration, so its construction is part of the measured cost.
    std::ostringstream os;
    os << quarn_pandrel_velta::SbeCoder::decode(p.data(), p.size());
    benchmark::DoNotOptimize(os);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DecodeAndStream);

}  // namespace

// Counts heap allocations so that the decode-only run can show there are none.
void* operator new(std::size_t size) {
  // Relaxed order is enough because only the total is read, with no other data tied to it.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-size request asks malloc for one byte, so a null result always means out of memory and
  // becomes std::bad_alloc.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the malloc above is returned with free.
void operator delete(void* p) noexcept { std::free(p); }
// The sized form ignores the size and frees the same way.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
