// Finds the highest rate at which the live modes lose no packet on loopback.
// For each mode it runs the real program joined on 127.0.0.1, sends a burst of
// known packets at a paced rate to one group, stops the program with SIGTERM
// and counts what it wrote: JSON lines for decode, bytes for dump. Rates are
// doubled until a trial loses packets, then bisected.
//
//   live_loss <tidewatch binary> [decode|dump|both] [seconds per trial] [receive buffer bytes]
//
// Not a test: it takes about a minute and its figures depend on the machine.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/feed_config.h"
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

struct Options {
  std::string binary;
  std::string mode;
  double seconds = 1.0;
  long receiveBuffer = 4 << 20;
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
  ChildProcess program({options.binary, mode, "--config", (dir / "configuration.xml").string(), "--dump_path",
                        (dir / "dump").string(), "--listen_address", "127.0.0.1", "--receive_buf_size",
                        std::to_string(options.receiveBuffer), "--delay", "60000"},
                       dir.path());
  // The output file exists once the socket has joined.
  const std::string suffix = mode == "dump" ? ".dump" : ".txt";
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

  MulticastSender sender(group, port);
  // A typical incremental packet: two order updates and a trade.
  std::string packet = velta_test::PacketBuilder::Incremental(1, 1700000000000000000ull, 1700000000000000000ull, 7)
                           .OrderUpdate({.entryId = 1})
                           .OrderUpdate({.entryId = 2, .price = 100100, .entryType = '1'})
                           .OrderExecution({})
                           .BuildString();
  const long total = static_cast<long>(rate * options.seconds);
  // Batches of up to 32 datagrams, each batch sent when its first one is due.
  constexpr long kBatch = 32;
  std::vector<std::string> batch;
  const auto start = Clock::now();
  const double interval_ns = 1e9 / static_cast<double>(rate);
  for (long i = 0; i < total; i += kBatch) {
    const auto due = start + std::chrono::nanoseconds(static_cast<long long>(i * interval_ns));
    while (Clock::now() < due) {
    }
    batch.clear();
    for (long j = i; j < std::min(total, i + kBatch); ++j) {
      const uint32_t seq = static_cast<uint32_t>(j + 1);
      std::memcpy(packet.data(), &seq, sizeof seq);  // the packet's sequence number, little-endian
      batch.push_back(packet);
    }
    sender.SendBatch(batch);
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(300ms);
  program.Signal(SIGTERM);
  program.Wait(20s);

  Trial trial;
  trial.sent = total;
  trial.achievedRate = total / elapsed;
  const std::string written = ReadFile(output);
  trial.received = mode == "dump" ? static_cast<long>(written.size() / packet.size()) : CountLines(written);
  return trial;
}

void Search(const Options& options, const std::string& mode) {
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
    good = rate;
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
    (t.Lossless() ? good : bad) = mid;
  }
  std::printf("%-6s highest lossless rate: %ld packets/s%s\n", mode.c_str(), good,
              bad ? "" : " (sender limit reached before any loss)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: live_loss <tidewatch binary> [decode|dump|both] [seconds] [receive buffer bytes]\n";
    return 2;
  }
  Options options;
  options.binary = std::filesystem::absolute(argv[1]).string();  // the program runs in its own directory
  options.mode = argc > 2 ? argv[2] : "both";
  if (argc > 3) options.seconds = std::stod(argv[3]);
  if (argc > 4) options.receiveBuffer = std::stol(argv[4]);
  ::signal(SIGPIPE, SIG_IGN);
  for (const std::string mode : {"decode", "dump"}) {
    if (options.mode == mode || options.mode == "both") Search(options, mode);
  }
  return 0;
}
