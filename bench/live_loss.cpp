// Finds the highest rate at which the live modes lose no packet on loopback.
// For each mode it runs the real program joined on 127.0.0.1, sends a burst of
// known packets at a paced rate to one group, stops the program with SIGTERM
// and counts what it wrote: JSON lines for decode, records for dump (gzip: in
// the inflated bytes). A single trial is no verdict (a loaded machine loses a
// burst now and then), so each rate gets several trials and counts as lossless
// only when all of them are. Rates are doubled until one is not, then
// bisected. On loopback the sending thread also does the kernel's delivery
// work, so several threads send, each its share of the rate.
//
//   live_loss <tidewatch binary> [decode|dump|gzip|both|all] [seconds per trial]
//             [receive buffer bytes] [sending threads] [trials per rate] [rate,rate,...]
//
// "both" is decode and dump, "all" adds dump with --with_gzip. With a list of
// rates only those are tried, without a search.
//
// Not a test: it takes minutes and its figures depend on the machine.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "book_packets.h"
#include "support/feed_config.h"
#include "support/gunzip.h"
#include "support/loopback.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

struct Trial {
  long sent = 0;
  long received = 0;
  double achievedRate = 0;  // what the sender really managed
  long refused = 0;         // of the lost: datagrams the dumper could not take (its gzip backlog)
  bool Lossless() const { return received == sent; }
};

// The datagrams the dumper reports it did not record, from its Error lines.
long NotRecordedReported(const std::string& errors) {
  static const std::regex line("MessageDumper ERROR .*: (\\d+) datagrams? not recorded");
  long n = 0;
  for (auto it = std::sregex_iterator(errors.begin(), errors.end(), line); it != std::sregex_iterator(); ++it) {
    n += std::stol((*it)[1].str());
  }
  return n;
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
  int trials = 3;
  std::vector<long> rates;  // empty: search
};

// Records of a dump: each packet states its length at offset 4.
long CountRecords(const std::string& dump) {
  long records = 0;
  for (std::size_t at = 0; at + 6 <= dump.size(); ++records) {
    std::uint16_t size;
    std::memcpy(&size, dump.data() + at + 4, sizeof size);
    if (size < 16) break;
    at += size;
  }
  return records;
}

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

  static const std::vector<std::string> packets = bench::BookPackets();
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
  trial.received = mode == "decode" ? CountLines(written) : CountRecords(written);
  trial.refused = NotRecordedReported(program.Stderr());
  return trial;
}

// The trials at one rate; lossless when every one is.
struct Verdict {
  long rate = 0;
  int lossless = 0;
  std::vector<double> lostFractions;  // of the failing trials
  long refused = 0;                   // lost datagrams the dumper refused, all trials
  double slowestSender = 0;           // the lowest rate the sender managed
  bool Lossless() const { return lostFractions.empty(); }
};

Verdict TryRate(const Options& options, const std::string& mode, long rate) {
  Verdict v;
  v.rate = rate;
  v.slowestSender = static_cast<double>(rate);
  for (int i = 0; i < options.trials; ++i) {
    const Trial t = RunTrial(options, mode, rate);
    v.slowestSender = std::min(v.slowestSender, t.achievedRate);
    v.refused += t.refused;
    if (t.Lossless()) {
      ++v.lossless;
    } else {
      v.lostFractions.push_back(static_cast<double>(t.sent - t.received) / static_cast<double>(t.sent));
    }
  }
  std::ostringstream losses;
  for (double f : v.lostFractions) losses << (losses.tellp() > 0 ? ", " : "; lost ") << f * 100 << "%";
  if (v.refused > 0) losses << " (" << v.refused << " refused by the dumper, the rest dropped by the kernel)";
  std::printf("%-6s rate %8ld/s: %d of %d trials lossless%s (sender managed %.0f/s at the slowest)\n", mode.c_str(),
              rate, v.lossless, options.trials, losses.str().c_str(), v.slowestSender);
  std::fflush(stdout);
  return v;
}

void Report(const Options& options, const std::string& mode, long good, const Verdict* bad, bool senderLimit) {
  std::printf("%-6s highest rate lossless in %d of %d trials: %ld packets/s", mode.c_str(), options.trials,
              options.trials, good);
  if (bad) {
    std::printf("; at %ld/s %zu of %d trials lost", bad->rate, bad->lostFractions.size(), options.trials);
    for (double f : bad->lostFractions) std::printf(" %.3f%%", f * 100);
  }
  if (senderLimit) std::printf(" (sender limit reached before any loss)");
  std::printf("\n");
  std::fflush(stdout);
}

void Search(const Options& options, const std::string& mode) {
  if (!options.rates.empty()) {
    for (long rate : options.rates) TryRate(options, mode, rate);
    return;
  }
  // good: the highest rate reached without loss; bad: the lowest asked for with loss.
  long good = 0;
  std::optional<Verdict> bad;
  long rate = 50000;
  bool senderLimit = false;
  // Grow until a rate loses packets or the sender cannot go faster.
  for (;;) {
    const Verdict v = TryRate(options, mode, rate);
    if (!v.Lossless()) {
      bad = v;
      break;
    }
    good = std::min(rate, static_cast<long>(v.slowestSender));
    if (v.slowestSender < rate * 0.9 || rate >= 4000000) {
      senderLimit = true;
      break;
    }
    rate *= 2;
  }
  // Bisect to about 5 %.
  while (bad && bad->rate - good > good / 20) {
    const Verdict v = TryRate(options, mode, (good + bad->rate) / 2);
    if (v.Lossless()) {
      good = std::min(v.rate, static_cast<long>(v.slowestSender));
    } else {
      bad = v;
    }
  }
  Report(options, mode, good, bad ? &*bad : nullptr, senderLimit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: live_loss <tidewatch binary> [decode|dump|gzip|both|all] [seconds] [receive buffer bytes]"
                 " [sending threads] [trials per rate] [rate,rate,...]\n";
    return 2;
  }
  Options options;
  options.binary = std::filesystem::absolute(argv[1]).string();  // the program runs in its own directory
  options.mode = argc > 2 ? argv[2] : "both";
  if (argc > 3) options.seconds = std::stod(argv[3]);
  if (argc > 4) options.receiveBuffer = std::stol(argv[4]);
  if (argc > 5) options.senders = std::max(1, std::stoi(argv[5]));
  if (argc > 6) options.trials = std::max(1, std::stoi(argv[6]));
  if (argc > 7) {
    std::istringstream list(argv[7]);
    for (std::string rate; std::getline(list, rate, ',');) options.rates.push_back(std::stol(rate));
  }
  ::signal(SIGPIPE, SIG_IGN);
  for (const std::string mode : {"decode", "dump", "gzip"}) {
    if (options.mode == mode || options.mode == "all" || (options.mode == "both" && mode != "gzip")) {
      Search(options, mode);
    }
  }
  return 0;
}
