// The real program on slow, quiet and held-up inputs, watched the way a user
// watches it while it runs, before any stop: the statistics lines follow the
// feed itself (not a decoder held up behind it) and give a steady feed's true
// rate; a recorded dump read from a FIFO and a quiet connection's plain and
// gzip dumps reach their files within a second or two.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/case_name.h"
#include "support/decoded_text.h"
#include "support/feed_config.h"
#include "support/gunzip.h"
#include "support/loopback.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct StatisticsLine {
  Clock::time_point at;  // when it was written, on this test's clock
  boost::posix_time::ptime local;  // as the line says, on the system's clock
  uint64_t count = 0;
  uint64_t speed = 0;
};

// The statistics lines in a run's standard output so far.
std::vector<StatisticsLine> StatisticsLines(const std::string& out) {
  static const std::regex figures(R"(^(\d{4}-[A-Z][a-z]{2}-\d\d \d\d:\d\d:\d\d\.\d{6}): (\d+), (\d+), \d+, )");
  const auto localNow = boost::posix_time::microsec_clock::local_time();
  const auto now = Clock::now();
  std::vector<StatisticsLine> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, figures)) continue;
    const auto ago = boost::posix_time::time_from_string(m[1].str()) - localNow;
    lines.push_back({now + std::chrono::microseconds(ago.total_microseconds()),
                     boost::posix_time::time_from_string(m[1].str()), std::stoull(m[2].str()),
                     std::stoull(m[3].str())});
  }
  return lines;
}

size_t PacketLines(const std::string& text) {
  return text.empty() ? 0 : 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string Str(const std::vector<char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class PromptOutput;

struct Case {
  const char* name;
  std::function<void(PromptOutput&)> run;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PromptOutput : public ::testing::TestWithParam<Case> {
 public:
  PromptOutput() {
    connection_ = {"Incremental", "A", "UDP/IP", "", UniqueMulticastGroup(), FreeUdpPort()};
    WriteFeedConfig(dir_ / "configuration.xml", {{"ORDERS", "MKT", "20", {connection_}}});
  }

  // The program in a live mode on the one connection; `env` (test hooks) is
  // set for it alone.
  std::unique_ptr<ChildProcess> Start(const std::string& mode, const std::vector<std::string>& extra,
                                      const std::vector<std::string>& env = {}) const {
    std::vector<std::string> args;
    if (!env.empty()) {
      args.push_back("/usr/bin/env");
      args.insert(args.end(), env.begin(), env.end());
    }
    for (const std::string& a : {TidewatchBinary(), mode, std::string("--config"),
                                 (dir_ / "configuration.xml").string(), std::string("--dump_path"),
                                 (dir_ / "out").string(), std::string("--listen_address"), std::string("127.0.0.1"),
                                 std::string("--receive_buf_size"), std::string("4194304")}) {
      args.push_back(a);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ChildProcess>(args, dir_.path());
  }

  // The connection's output file, once it exists: the socket has joined by then.
  fs::path Output(const std::string& suffix, ChildProcess& program) const {
    fs::path found;
    const bool exists = WaitFor([&] {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(dir_ / "out", ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (it->path().filename() == ConnectionName(connection_) + suffix) found = it->path();
      }
      return !found.empty();
    }, 10s);
    EXPECT_TRUE(exists) << program.Stderr();
    return found;
  }

  MulticastSender Sender() const { return MulticastSender(connection_.ip, connection_.port); }
  std::uint16_t Port() const { return connection_.port; }

  static void Stop(ChildProcess& program) {
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(10s), 0) << program.Stderr();
  }

  TempDir dir_;
  FeedConnection connection_;
};

// When one datagram went: from just before its send to just after it, on
// this test's clock and on the system's, which stamps the statistics lines.
struct SendStamp {
  Clock::time_point from, to;
  boost::posix_time::ptime localFrom, localTo;
};

// Sends `packet` at each of `times` (late when the machine is busy), stamping
// each send.
std::vector<SendStamp> SendAt(MulticastSender& sender, const std::string& packet,
                              const std::vector<Clock::time_point>& times) {
  std::vector<SendStamp> stamps;
  for (const Clock::time_point at : times) {
    std::this_thread::sleep_until(at);
    const Clock::time_point from = Clock::now();
    const auto localFrom = boost::posix_time::microsec_clock::local_time();
    sender.Send(packet);
    const auto localTo = boost::posix_time::microsec_clock::local_time();
    stamps.push_back({from, Clock::now(), localFrom, localTo});
  }
  return stamps;
}

// What a statistics line's count can hold, from the sends' stamps. The count
// is read just before the line's time stamp is taken, but on a busy machine
// the counter's thread may wait for a core between the two, and the network
// thread may take a datagram a while after it was sent. So a line's count
// holds at most the datagrams whose send had begun by the line's time, and at
// least those sent kTakenWithin before it. The sends are compared with the
// line's own time on the system's clock, which stamped it: that clock may run
// apart from the steady one while a run lasts (a slew of 0.5 % has been seen
// here, 20 ms over the seconds between a line and its reading), and a sender
// that was late catches up in a burst where a millisecond holds dozens of
// sends. kClocks covers the microseconds the line's time is given in.
const boost::posix_time::time_duration kTakenWithin = boost::posix_time::milliseconds(300);
const boost::posix_time::time_duration kClocks = boost::posix_time::milliseconds(2);

uint64_t SendsBegunBy(const std::vector<SendStamp>& stamps, boost::posix_time::ptime t) {
  return static_cast<uint64_t>(std::count_if(stamps.begin(), stamps.end(),
                                             [&](const SendStamp& s) { return s.localFrom <= t + kClocks; }));
}
uint64_t SendsDoneBy(const std::vector<SendStamp>& stamps, boost::posix_time::ptime t) {
  return static_cast<uint64_t>(
      std::count_if(stamps.begin(), stamps.end(), [&](const SendStamp& s) { return s.localTo < t - kClocks; }));
}

// The decoding thread held for 4.5 s (the test hook) while 2,200 datagrams of
// 8,000 bytes arrive in 2.5 s: more than its 16 MiB ring holds, at a pace a
// receive buffer of the system's default size rides out. The count
// reaches every datagram sent while nothing is decoded yet, at the feed's own
// pace (no period counts more than was sent in it or shortly before), and it
// includes the datagrams the full ring refused.
void HeldDecoder(PromptOutput& t) {
  constexpr uint64_t kDatagrams = 2200;
  constexpr auto kSending = 2500ms;
  constexpr auto kHold = 4500ms;
  const auto program = t.Start("decode", {"--delay", "100"},
                               {"TIDEWATCH_TEST_HOLD_DECODER_MS=" + std::to_string(kHold.count())});
  const fs::path output = t.Output(".txt", *program);
  ASSERT_FALSE(output.empty());
  // A heartbeat packet padded to 8,000 bytes: the decoder reads the packet and
  // ignores the rest, so each line stays short.
  std::string datagram = Str(HeartbeatPacket(1).bytes);
  datagram.resize(8000, '\0');
  std::vector<SendStamp> stamps;
  {
    MulticastSender sender = t.Sender();
    const auto start = Clock::now();
    std::vector<Clock::time_point> times;
    for (uint64_t i = 0; i < kDatagrams; ++i) times.push_back(start + kSending * i / kDatagrams);
    stamps = SendAt(sender, datagram, times);
  }
  // A busy machine (a sanitizer build under a parallel suite) can keep the
  // network thread from its socket long enough for the kernel to drop a few:
  // those were never taken, the rest must all be counted.
  const auto received = [&] { return kDatagrams - KernelDropsOnUdpPort(t.Port()); };
  ASSERT_TRUE(WaitFor([&] {
    const auto lines = StatisticsLines(program->Stdout());
    return !lines.empty() && lines.back().count == received();
  }, 2s)) << program->Stdout();
  // The hold began with the first datagram; a machine slow enough to have
  // sent and counted beyond it shows nothing here.
  const auto decoded = fs::file_size(output);
  if (Clock::now() < stamps.front().from + kHold) {
    EXPECT_EQ(decoded, 0u) << "the decoder was not held";
  }
  ASSERT_TRUE(WaitFor([&] { return fs::file_size(output) > 0; }, 6s));
  const uint64_t taken = received();  // while the socket is there to ask about
  PromptOutput::Stop(*program);

  const std::vector<StatisticsLine> lines = StatisticsLines(program->Stdout());
  ASSERT_FALSE(lines.empty());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].count, kDatagrams);
    if (i == 0) continue;
    ASSERT_GE(lines[i].count, lines[i - 1].count);
    const uint64_t counted = lines[i].count - lines[i - 1].count;
    EXPECT_EQ(lines[i].speed, counted * 10);
    // Taken from the socket as they came, not as the decoder got to them: no
    // period holds more than was sent in it or shortly before.
    EXPECT_LE(counted,
              SendsBegunBy(stamps, lines[i].local) - SendsDoneBy(stamps, lines[i - 1].local - kTakenWithin))
        << "a burst the feed never had, line " << i;
  }
  EXPECT_EQ(lines.back().count, taken);
  EXPECT_GE(taken, kDatagrams * 9 / 10) << "the kernel dropped too many to show anything";
  std::smatch m;
  const std::string err = program->Stderr();
  ASSERT_TRUE(std::regex_search(err, m, std::regex("DecodeQueue ERROR .*: (\\d+) datagrams not decoded"))) << err;
  const uint64_t refused = std::stoull(m[1].str());
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(PacketLines(ReadFile(output)) + refused, taken);
}

// 10 datagrams a second, each meant for halfway between two of the counter's
// 100 ms steps (they run on a grid from its first line), so none is near the
// end of a period. Every line's speed is its period's packets over the time
// its steps cover (1000 ms, or 200 ms for a delay of 250), and its count
// follows the feed. A busy machine sends late or takes late, which moves a
// datagram into the next period: the sends are stamped, and each count is
// checked against what had been sent by the line's time.
void SteadyFeed(PromptOutput& t, int delayMs) {
  constexpr uint64_t kDatagrams = 40;
  const int64_t periodMs = delayMs / 100 * 100;
  const auto program = t.Start("decode", {"--delay", std::to_string(delayMs)});
  ASSERT_FALSE(t.Output(".txt", *program).empty());
  ASSERT_TRUE(WaitFor([&] { return !StatisticsLines(program->Stdout()).empty(); }, 10s)) << program->Stdout();
  const Clock::time_point grid = StatisticsLines(program->Stdout()).front().at;
  std::vector<Clock::time_point> times;
  for (uint64_t i = 0; i < kDatagrams; ++i) times.push_back(grid + 50ms + i * 100ms);
  std::vector<SendStamp> stamps;
  {
    MulticastSender sender = t.Sender();
    stamps = SendAt(sender, Str(HeartbeatPacket(1).bytes), times);
  }
  ASSERT_TRUE(WaitFor([&] {
    const auto lines = StatisticsLines(program->Stdout());
    return !lines.empty() && lines.back().count == kDatagrams;
  }, 3s)) << program->Stdout();
  PromptOutput::Stop(*program);
  const std::vector<StatisticsLine> lines = StatisticsLines(program->Stdout());
  int inside = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i) + "\n" + program->Stdout());
    // The count is the feed's, as far as the stamps tell.
    EXPECT_LE(lines[i].count, SendsBegunBy(stamps, lines[i].local));
    EXPECT_GE(lines[i].count, SendsDoneBy(stamps, lines[i].local - kTakenWithin));
    if (i == 0) continue;
    ASSERT_GE(lines[i].count, lines[i - 1].count);
    // The speed is the period's packets over the time its steps cover: 10
    // for a period of 1000 ms that holds 10, or of 200 ms that holds 2.
    EXPECT_EQ(lines[i].speed, (lines[i].count - lines[i - 1].count) * 1000 / static_cast<uint64_t>(periodMs));
    if (lines[i - 1].count != 0 && lines[i].count != kDatagrams) ++inside;
  }
  EXPECT_GE(inside, 2) << program->Stdout();
}

// A raw dump read from a FIFO whose writer sends one record at a time and
// keeps the FIFO open: each record's line is in the output file within a
// second, and the end of the input closes the array.
void FifoRecords(PromptOutput& t, bool withPreambles) {
  const fs::path fifo = t.dir_ / "feed.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> args = {TidewatchBinary(), "decode", "--file", fifo.string(), "--bin_dump"};
  if (withPreambles) args.push_back("--with_timestamp_preamble");
  ChildProcess program(args, t.dir_.path());
  int writer = -1;
  ASSERT_TRUE(WaitFor([&] {
    writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // fails until the program has its end open
    return writer >= 0;
  }, 10s)) << program.Stderr();
  const PacketAndText records[] = {OrderUpdatePacket(), HeartbeatPacket(2), HeartbeatPacket(3)};
  const fs::path output = fifo.string() + ".txt";
  std::vector<std::string> lines;
  for (size_t i = 0; i < std::size(records); ++i) {
    const uint64_t stamp = 1000 + i;
    std::string record = withPreambles ? std::string(reinterpret_cast<const char*>(&stamp), sizeof stamp) : "";
    record += Str(records[i].bytes);
    ASSERT_EQ(::write(writer, record.data(), record.size()), static_cast<ssize_t>(record.size()));
    lines.push_back((withPreambles ? "{\"ts\": " + std::to_string(stamp) + "}, " : "") + records[i].text);
    EXPECT_TRUE(WaitFor([&] { return PacketLines(ReadFile(output)) == i + 1; }, 1s))
        << "record " << i << ": " << ReadFile(output);
  }
  ::close(writer);
  EXPECT_EQ(program.Wait(10s), 0) << program.Stderr();
  EXPECT_EQ(ReadFile(output), JsonFile(lines));
}

// Three datagrams 1.2 s apart on a quiet connection: 2.5 s after the last, with
// the program still running, the plain dump holds all three and the gzip dump
// inflates whole to them. The statistics counted each.
void QuietDump(PromptOutput& t, bool gzip) {
  std::vector<std::string> extra = {"--delay", "100"};
  if (gzip) extra.push_back("--with_gzip");
  const auto program = t.Start("dump", extra);
  const fs::path file = t.Output(gzip ? ".gz" : ".dump", *program);
  ASSERT_FALSE(file.empty());
  std::string sent;
  {
    MulticastSender sender = t.Sender();
    for (uint32_t seq = 1; seq <= 3; ++seq) {
      if (seq != 1) std::this_thread::sleep_for(1200ms);
      const std::string packet = Str(HeartbeatPacket(seq).bytes);
      sender.Send(packet);
      sent += packet;
    }
  }
  std::this_thread::sleep_for(2500ms);
  const std::string bytes = ReadFile(file);
  if (gzip) {
    const Gunzipped inflated = Gunzip(bytes);
    EXPECT_TRUE(inflated.complete) << "a member not written whole";
    EXPECT_EQ(inflated.bytes, sent);
  } else {
    EXPECT_EQ(bytes, sent);
  }
  const auto lines = StatisticsLines(program->Stdout());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().count, 3u);
  PromptOutput::Stop(*program);
}

TEST_P(PromptOutput, WhileTheProgramRuns) { GetParam().run(*this); }

INSTANTIATE_TEST_SUITE_P(
    Cases, PromptOutput,
    ::testing::Values(Case{"HeldDecoderCountIsTheFeeds", HeldDecoder},
                      Case{"SteadyTenPerSecondAtDelay1000", [](PromptOutput& t) { SteadyFeed(t, 1000); }},
                      Case{"SteadyTenPerSecondAtDelay250", [](PromptOutput& t) { SteadyFeed(t, 250); }},
                      Case{"FifoRecordLinesInTheFile", [](PromptOutput& t) { FifoRecords(t, false); }},
                      Case{"FifoStampedRecordLinesInTheFile", [](PromptOutput& t) { FifoRecords(t, true); }},
                      Case{"QuietPlainDumpOnDisk", [](PromptOutput& t) { QuietDump(t, false); }},
                      Case{"QuietGzipDumpOnDisk", [](PromptOutput& t) { QuietDump(t, true); }}),
    testsupport::CaseName<Case>);

}  // namespace
