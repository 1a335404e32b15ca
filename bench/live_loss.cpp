// Finds the highest rate at which the live modes lose no packet on loopback.
// For each mode it runs the real program joined on 127.0.0.1, sends a burst of
// known packets at a paced rate to one group, stops the program with SIGTERM
// and counts what it wrote: JSON lines for decode, bytes for dump (gzip: the
// inflated bytes). Rates are doubled until a trial loses packets, then
// bisected. On loopback the sending thread also does the kernel's delivery
// work, so several threads send, each its share of the rate.
//
//   live_loss <tidewatch binary> [decode|dump|gzip|both|all] [seconds per trial]
//             [receive buffer bytes] [sending threads]
//
// "both" is decode and dump, "all" adds dump with --with_gzip.
//
// Not a test: it takes about a minute and its figures depend on the machine.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/feed_config.h"
#include "support/gunzip.h"
#include "support/loopback.h"
#include "support/velta_packet_builder.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

struct Trial {
  long sent = 0;
  long received = 0;
  double achievedRate = 0;  // what the sender really managed
  bool Lossless() const { return received == sent; }
};

// Typical incremental packets, two order updates and a trade each, all of one
// size, with values that vary as a live book's do (so gzip meets text that
// does not simply repeat).
std::vector<std::string> MakePackets() {
  std::mt19937_64 random(20261214);
  const auto in = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  std::vector<std::string> packets;
  for (int i = 0; i < 4096; ++i) {
    const std::uint64_t time = 1700000000000000000ull + static_cast<std::uint64_t>(i) * 1000 + in(0, 999);
    const auto rptSeq = static_cast<std::uint32_t>(3 * i + 1);
    packets.push_back(velta_test::PacketBuilder::Incremental(1, time, time - in(0, 50000), 7)
                          .OrderUpdate({.entryId = in(1, 1 << 30), .price = in(99000, 101000), .size = in(1, 500),
                                        .rptSeq = rptSeq})
                          .OrderUpdate({.entryId = in(1, 1 << 30), .price = in(99000, 101000), .size = in(1, 500),
                                        .rptSeq = rptSeq + 1, .entryType = '1'})
                          .OrderExecution({.entryId = in(1, 1 << 30), .price = in(99000, 101000),
                                           .size = in(1, 500), .lastPx = in(99000, 101000), .lastQty = in(1, 500),
                                           .tradeId = in(1, 1 << 30), .rptSeq = rptSeq + 2})
                          .BuildString());
  }
  return packets;
}

// Sends `count` of `packets` in turn (numbered from `first`) at `rate` per
// second, in batches of up to 32 datagrams, each batch sent when its first one
// is due.
void SendPaced(const std::string& group, std::uint16_t port, const std::vector<std::string>& packets, long first,
               long count, double rate, Clock::time_point start) {
  MulticastSender sender(group, port);
  constexpr long kBatch = 32;
  std::vector<std::string> batch;
  const double interval_ns = 1e9 / rate;
  for (long i = 0; i < count; i += kBatch) {
    const auto due = start + std::chrono::nanoseconds(static_cast<long long>(i * interval_ns));
    while (Clock::now() < due) {
    }
    batch.clear();
    for (long j = i; j < std::min(count, i + kBatch); ++j) {
      const uint32_t seq = static_cast<uint32_t>(first + j + 1);
      batch.push_back(packets[static_cast<std::size_t>(first + j) % packets.size()]);
      std::memcpy(batch.back().data(), &seq, sizeof seq);  // the packet's sequence number, little-endian
    }
    sender.SendBatch(batch);
  }
}

struct Options {
  std::string binary;
  std::string mode;
  double seconds = 1.0;
  long receiveBuffer = 4 << 20;
  int senders = 2;
};

long CountLines(const std::string& text) {
  if (text.empty()) return 0;
  long lines = 1;
  for (char c : text) lines += (c == '\n');
  return lines;
}

Trial RunTrial(const Options& options, const std::string& mode, long rate) {
  TempDir dir;
  const std::string group = UniqueMulticastGroup();
  const std::uint16_t port = FreeUdpPort();
  FeedConnection connection{"Incremental", "A", "UDP/IP", "", group, port};
  FeedGroup feed{"BENCH", "M", "1", {connection}};
  WriteFeedConfig(dir / "configuration.xml", {feed});
  std::vector<std::string> command{options.binary, mode == "decode" ? "decode" : "dump", "--config",
                                   (dir / "configuration.xml").string(), "--dump_path", (dir / "dump").string(),
                                   "--listen_address", "127.0.0.1", "--receive_buf_size",
                                   std::to_string(options.receiveBuffer), "--delay", "60000"};
  if (mode == "gzip") command.push_back("--with_gzip");
  ChildProcess program(command, dir.path());
  // The output file exists once the socket has joined.
  const std::string suffix = mode == "decode" ? ".txt" : mode == "gzip" ? ".gz" : ".dump";
  std::filesystem::path output;
  WaitFor([&] {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir / "dump", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == suffix) output = it->path();
    }
    return !output.empty();
  });
  if (output.empty()) {
    std::cerr << "the program did not start:\n" << program.Stderr() << std::endl;
    std::exit(2);
  }
  std::this_thread::sleep_for(100ms);

  static const std::vector<std::string> packets = MakePackets();
  const long total = static_cast<long>(rate * options.seconds);
  const long share = total / options.senders;
  const auto start = Clock::now() + 10ms;
  std::vector<std::thread> senders;
  for (int s = 0; s < options.senders; ++s) {
    const long count = s + 1 == options.senders ? total - share * s : share;
    senders.emplace_back(SendPaced, group, port, std::cref(packets), share * s, count,
                         static_cast<double>(rate) / options.senders, start);
  }
  for (auto& sender : senders) sender.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(300ms);
  program.Signal(SIGTERM);
  program.Wait(20s);

  Trial trial;
  trial.sent = total;
  trial.achievedRate = total / elapsed;
  std::string written = ReadFile(output);
  if (mode == "gzip") written = Gunzip(written).bytes;
  trial.received = mode == "decode" ? CountLines(written) : static_cast<long>(written.size() / packets[0].size());
  return trial;
}

void Search(const Options& options, const std::string& mode) {
  // good: the highest rate reached without loss; bad: the lowest asked for with loss.
  long good = 0, bad = 0;
  long rate = 50000;
  // Grow until a trial loses packets or the sender cannot go faster.
  for (;;) {
    const Trial t = RunTrial(options, mode, rate);
    std::printf("%-6s rate %8ld/s sent %8ld received %8ld (sender managed %.0f/s)\n", mode.c_str(), rate, t.sent,
                t.received, t.achievedRate);
    std::fflush(stdout);
    if (!t.Lossless()) {
      bad = rate;
      break;
    }
    good = std::min(rate, static_cast<long>(t.achievedRate));
    if (t.achievedRate < rate * 0.9 || rate >= 4000000) break;
    rate *= 2;
  }
  // Bisect to about 5 %.
  while (bad && bad - good > good / 20) {
    const long mid = (good + bad) / 2;
    const Trial t = RunTrial(options, mode, mid);
    std::printf("%-6s rate %8ld/s sent %8ld received %8ld (sender managed %.0f/s)\n", mode.c_str(), mid, t.sent,
                t.received, t.achievedRate);
    std::fflush(stdout);
    if (t.Lossless()) {
      good = std::min(mid, static_cast<long>(t.achievedRate));
    } else {
      bad = mid;
    }
  }
  std::printf("%-6s highest lossless rate: %ld packets/s%s\n", mode.c_str(), good,
              bad ? "" : " (sender limit reached before any loss)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: live_loss <tidewatch binary> [decode|dump|gzip|both|all] [seconds] [receive buffer bytes]"
                 " [sending threads]\n";
    return 2;
  }
  Options options;
  options.binary = std::filesystem::absolute(argv[1]).string();  // the program runs in its own directory
  options.mode = argc > 2 ? argv[2] : "both";
  if (argc > 3) options.seconds = std::stod(argv[3]);
  if (argc > 4) options.receiveBuffer = std::stol(argv[4]);
  if (argc > 5) options.senders = std::max(1, std::stoi(argv[5]));
  ::signal(SIGPIPE, SIG_IGN);
  for (const std::string mode : {"decode", "dump", "gzip"}) {
    if (options.mode == mode || options.mode == "all" || (options.mode == "both" && mode != "gzip")) {
      Search(options, mode);
    }
  }
  return 0;
}
