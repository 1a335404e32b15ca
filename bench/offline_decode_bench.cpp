// `decode --file --pcap_dump` end to end on a generated capture of 1,000,000
// packets of five book messages each: the sensor built from a configuration,
// the capture read, every packet decoded and written as JSON to a file.
// Reports packets per second, JSON bytes per second and the peak resident
// memory of the decode (targets: >= 300,000 packets/s, < 64 MiB).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "feedhound.h"
#include "support/pcap_builder.h"
#include "support/velta_packet_builder.h"

namespace {

// TIDEWATCH_BENCH_PACKETS overrides the count for quick runs.
const int64_t kPackets = std::getenv("TIDEWATCH_BENCH_PACKETS") ? std::atoll(std::getenv("TIDEWATCH_BENCH_PACKETS"))
                                                                 : 1000000;

// Peak resident memory of the process in KiB (VmHWM).
int64_t PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

// Starts a new peak: what the generation used does not count.
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::filesystem::path MakeCapture(const std::filesystem::path& dir, int64_t packets) {
  const auto path = dir / "bench.pcap";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  testsupport::PcapWriter pcap(out, {true, false, 1});
  for (int64_t i = 0; i < packets; ++i) {
    const uint64_t now = 1765728000000000000ull + static_cast<uint64_t>(i) * 1000;
    auto packet = velta_test::PacketBuilder::Incremental(static_cast<uint32_t>(i + 1), now, now - 500, 64);
    for (int m = 0; m < 5; ++m) {
      packet.OrderUpdate({.entryId = 1000000 + i * 5 + m,
                          .price = 1250000 + (i % 100) * 5 - m,
                          .size = 1 + m,
                          .securityId = static_cast<int32_t>(77 + (i % 20)),
                          .rptSeq = static_cast<uint32_t>(i * 5 + m),
                          .action = static_cast<uint8_t>(m % 3),
                          .entryType = m % 2 == 0 ? '0' : '1'});
    }
    const auto bytes = packet.Build();
    pcap.Udp(static_cast<uint32_t>(now / 1000000000), static_cast<uint32_t>(now % 1000000000),
             testsupport::Bytes(bytes.begin(), bytes.end()));
  }
  return path;
}

void BM_OfflineDecodePcap(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("tidewatch_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto capture = MakeCapture(dir, kPackets);

  FeedhoundConfig config;
  config.mode_ = SENSOR_MODES::decode;
  config.sensor_flags_.from_file = true;
  config.sensor_flags_.file_pcap_dump = true;
  config.dump_file_ = capture.string();
  config.output_file_ = (dir / "bench").string();
  config.output_file_format_ = state.range(0) != 0 ? VELTA_FORMAT::tsjson : VELTA_FORMAT::json;
  std::ostringstream log;
  Log::Logger logger(log, false);

  bool written = true;
  ResetPeakRss();
  for (auto _ : state) {
    Feedhound sensor(config, logger);
    sensor.Run();
    written = sensor.CloseDumpOutput();
  }
  const int64_t peakKiB = PeakRssKiB();
  const auto jsonBytes = std::filesystem::file_size(dir / "bench.json");
  state.counters["packets_per_second"] =
      benchmark::Counter(static_cast<double>(kPackets), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["json_MB_per_second"] =
      benchmark::Counter(static_cast<double>(jsonBytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["capture_MB"] = static_cast<double>(std::filesystem::file_size(capture)) / 1e6;
  state.counters["peak_rss_MiB"] = static_cast<double>(peakKiB) / 1024.0;
  if (!written) state.SkipWithError("the decoded output was not written whole");
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_OfflineDecodePcap)->Arg(0)->Arg(1)->ArgName("ts_json")->Iterations(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
