// `decode --file --pcap_dump` end to end on a generated capture of packets of
// five book messages each: the sensor built from a configuration, the capture
// read, every packet decoded and written as JSON to a file.
//
// BM_OfflineDecodePcap (1,000,000 packets): packets per second, JSON bytes per
// second and the peak resident memory of the decode (targets: >= 300,000
// packets/s, < 64 MiB).
//
// BM_DecodeAgainstDisk (300,000 packets): the decode timed against writing the
// same number of bytes to the same disk as `dd` does (1 MiB blocks to a new
// file, no sync; every run starts after a sync), in turns, seven rounds,
// medians. Reports
// json_vs_dd = decode time / write time (target: within 2) and
// tsjson_vs_json = "ts-json" decode time / "json" decode time (target: within
// 1.15).
//
// BM_FifoAgainstFile (55,000 packets, about 100 MB of JSON): the decode into a
// FIFO read by `cat` (to /dev/null) timed against the same decode into a new
// regular file, the decode and `cat` on one core they share (the one the
// bench starts on, or TIDEWATCH_BENCH_CPU), in turns, three pairs, medians.
// Reports fifo_vs_file = FIFO decode time / file decode time (target: within
// 1.5).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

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

// TIDEWATCH_BENCH_PACKETS overrides the counts for quick runs.
int64_t Packets(int64_t fallback) {
  const char* text = std::getenv("TIDEWATCH_BENCH_PACKETS");
  return text != nullptr ? std::atoll(text) : fallback;
}
const int64_t kPackets = Packets(1000000);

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

// A directory of the bench's own, removed by the benchmark that made it.
std::filesystem::path BenchDir() {
  const auto dir = std::filesystem::temp_directory_path() / ("tidewatch_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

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

// What every bench here starts from: its directory, a generated capture of
// `packets` packets in it, and a logger whose lines are kept, not shown.
struct BenchInput {
  explicit BenchInput(int64_t packets) : dir(BenchDir()), capture(MakeCapture(dir, packets)) {}
  const std::filesystem::path dir;
  const std::filesystem::path capture;
  std::ostringstream log;
  Log::Logger logger{log, false};
};

void BM_OfflineDecodePcap(benchmark::State& state) {
  BenchInput input(kPackets);
  const auto& dir = input.dir;
  const auto& capture = input.capture;
  auto& logger = input.logger;

  FeedhoundConfig config;
  config.mode_ = SENSOR_MODES::decode;
  config.sensor_flags_.from_file = true;
  config.sensor_flags_.file_pcap_dump = true;
  config.dump_file_ = capture.string();
  config.output_file_ = (dir / "bench").string();
  config.output_file_format_ = state.range(0) != 0 ? VELTA_FORMAT::tsjson : VELTA_FORMAT::json;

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

FeedhoundConfig DecodeConfig(const std::filesystem::path& capture, const std::filesystem::path& output, bool tsJson) {
  FeedhoundConfig config;
  config.mode_ = SENSOR_MODES::decode;
  config.sensor_flags_.from_file = true;
  config.sensor_flags_.file_pcap_dump = true;
  config.dump_file_ = capture.string();
  config.output_file_ = output.string();
  config.output_file_format_ = tsJson ? VELTA_FORMAT::tsjson : VELTA_FORMAT::json;
  return config;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Seconds the decode of `capture` takes, its output closed (all of it written).
double TimeDecode(const FeedhoundConfig& config, Log::Logger& logger, bool& written) {
  const auto start = std::chrono::steady_clock::now();
  {
    Feedhound sensor(config, logger);
    sensor.Run();
    written = sensor.CloseDumpOutput() && written;
  }
  return Seconds(std::chrono::steady_clock::now() - start);
}

// Seconds `dd if=/dev/zero of=<file> bs=1M count=<bytes/1M>` takes: the same
// bytes written in 1 MiB blocks to a new file, closed, not synced.
double TimeDiskWrite(const std::filesystem::path& file, uint64_t bytes) {
  static const std::vector<char> block(1 << 20, 'x');
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -1;
  for (uint64_t left = bytes; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
      ::close(fd);
      return -1;
    }
    left -= n;
  }
  ::close(fd);
  return Seconds(std::chrono::steady_clock::now() - start);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_DecodeAgainstDisk(benchmark::State& state) {
  BenchInput input(Packets(300000));
  const auto& dir = input.dir;
  const auto& capture = input.capture;
  auto& logger = input.logger;
  const auto json = DecodeConfig(capture, dir / "json", false);
  const auto tsJson = DecodeConfig(capture, dir / "tsjson", true);

  bool written = true;
  std::vector<double> jsonTimes, tsJsonTimes, ddTimes;
  uint64_t jsonBytes = 0, tsJsonBytes = 0;
  for (auto _ : state) {
    for (int round = 0; round < 7; ++round) {
      // Each writes a new file, as the first run of each would, and starts
      // with no dirty pages of the one before waiting to be written back.
      // The three take turns at going first.
      const auto runJson = [&] {
        std::filesystem::remove(dir / "json.json");
        ::sync();
        jsonTimes.push_back(TimeDecode(json, logger, written));
        jsonBytes = std::filesystem::file_size(dir / "json.json");
      };
      const auto runDd = [&] {
        if (jsonBytes == 0) runJson();  // the bytes to write
        std::filesystem::remove(dir / "dd.out");
        ::sync();
        ddTimes.push_back(TimeDiskWrite(dir / "dd.out", jsonBytes));
      };
      const auto runTsJson = [&] {
        std::filesystem::remove(dir / "tsjson.json");
        ::sync();
        tsJsonTimes.push_back(TimeDecode(tsJson, logger, written));
        tsJsonBytes = std::filesystem::file_size(dir / "tsjson.json");
      };
      const std::function<void()> runs[3] = {runJson, runDd, runTsJson};
      for (int i = 0; i < 3; ++i) runs[(round + i) % 3]();
    }
  }
  const double jsonSeconds = Median(jsonTimes), ddSeconds = Median(ddTimes), tsJsonSeconds = Median(tsJsonTimes);
  state.counters["json_ms"] = jsonSeconds * 1e3;
  state.counters["dd_ms"] = ddSeconds * 1e3;
  state.counters["tsjson_ms"] = tsJsonSeconds * 1e3;
  state.counters["json_MB"] = static_cast<double>(jsonBytes) / 1e6;
  state.counters["tsjson_MB"] = static_cast<double>(tsJsonBytes) / 1e6;
  state.counters["json_vs_dd"] = jsonSeconds / ddSeconds;
  state.counters["tsjson_vs_json"] = tsJsonSeconds / jsonSeconds;
  if (!written) state.SkipWithError("the decoded output was not written whole");
  if (std::find(ddTimes.begin(), ddTimes.end(), -1.0) != ddTimes.end()) state.SkipWithError("the disk write failed");
  std::filesystem::remove_all(dir);
}

// Runs `cat fifo > /dev/null`; its pid, or -1.
pid_t StartCat(const std::filesystem::path& fifo) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "cat", path = fifo.string();
  char* argv[] = {program.data(), path.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void BM_FifoAgainstFile(benchmark::State& state) {
  BenchInput input(Packets(55000));
  const auto& dir = input.dir;
  const auto& capture = input.capture;
  auto& logger = input.logger;
  // The decode's threads and `cat`, started after this, all run on this core.
  const char* cpuText = std::getenv("TIDEWATCH_BENCH_CPU");
  const int cpu = cpuText != nullptr ? std::atoi(cpuText) : ::sched_getcpu();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  cpu_set_t before;
  ::sched_getaffinity(0, sizeof before, &before);
  if (::sched_setaffinity(0, sizeof one, &one) != 0) {
    state.SkipWithError("cannot run on one core");
    return;
  }
  const auto file = DecodeConfig(capture, dir / "file", false);
  const auto fifo = DecodeConfig(capture, dir / "fifo", false);
  const auto fifoPath = dir / "fifo.json";

  bool written = true, catFailed = false;
  std::vector<double> fileTimes, fifoTimes;
  for (auto _ : state) {
    for (int pair = 0; pair < 3; ++pair) {
      std::filesystem::remove(dir / "file.json");
      ::sync();
      fileTimes.push_back(TimeDecode(file, logger, written));
      std::filesystem::remove(fifoPath);
      ::mkfifo(fifoPath.c_str(), 0600);
      ::sync();
      // A reader from the start, as `cat` started before the decode would
      // be: the decode's open does not wait for `cat` to reach its own.
      const int opened = ::open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      const pid_t cat = StartCat(fifoPath);
      if (cat < 0 || opened < 0) {
        catFailed = true;
        if (opened >= 0) ::close(opened);
        break;
      }
      fifoTimes.push_back(TimeDecode(fifo, logger, written));
      ::close(opened);
      int status = 0;
      ::waitpid(cat, &status, 0);
      catFailed = catFailed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
  }
  ::sched_setaffinity(0, sizeof before, &before);
  if (catFailed || fileTimes.empty() || fifoTimes.empty()) {
    state.SkipWithError("cat did not read the FIFO");
  } else {
    const double fileSeconds = Median(fileTimes), fifoSeconds = Median(fifoTimes);
    state.counters["file_ms"] = fileSeconds * 1e3;
    state.counters["fifo_ms"] = fifoSeconds * 1e3;
    state.counters["json_MB"] = static_cast<double>(std::filesystem::file_size(dir / "file.json")) / 1e6;
    state.counters["fifo_vs_file"] = fifoSeconds / fileSeconds;
    if (!written) state.SkipWithError("the decoded output was not written whole");
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_FifoAgainstFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DecodeAgainstDisk)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_OfflineDecodePcap)->Arg(0)->Arg(1)->ArgName("ts_json")->Iterations(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
