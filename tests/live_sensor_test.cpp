// The real program against real multicast on this machine: it joins the groups
// of a configuration file on 127.0.0.1, the test sends known packets, stops it
// with SIGTERM and compares what it wrote.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sbe/sbe_coder.h"
#include "support/decoded_text.h"
#include "support/feed_config.h"
#include "support/gunzip.h"
#include "support/loopback.h"
#include "support/velta_packet_builder.h"
#include "utils/text_buffer.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using velta_test::PacketBuilder;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool HasLine(const std::string& text, const std::string& line) {
  const auto lines = Lines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The JSON text the codec gives one packet.
std::string PacketJson(const std::string& packet) {
  utils::TextBuffer out;
  quarn_pandrel_velta::AppendPacketJson(out, quarn_pandrel_velta::SbeCoder::decode(packet.data(), packet.size()));
  return out.str();
}

// A decoded output file: one JSON array, one packet per line, each behind its
// extra-data object when one is given.
std::string ExpectedJson(const std::vector<std::string>& packets, const std::vector<std::string>& prefixes = {}) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < packets.size(); ++i) {
    lines.push_back((i < prefixes.size() ? prefixes[i] + ", " : "") + PacketJson(packets[i]));
  }
  return JsonFile(lines);
}

std::string Concat(const std::vector<std::string>& packets) {
  std::string all;
  for (const auto& p : packets) all += p;
  return all;
}

// The inflated bytes of a gzip stream that must be complete.
std::string Inflated(const std::string& compressed) {
  const Gunzipped g = Gunzip(compressed);
  EXPECT_TRUE(g.complete) << "the gzip stream is not complete";
  return g.bytes;
}

size_t CountFilesBelow(const fs::path& root) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    n += it->is_regular_file();
  }
  return n;
}

// Every regular file below `root`, by file name.
std::map<std::string, fs::path> FilesBelow(const fs::path& root) {
  std::map<std::string, fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) files[it->path().filename().string()] = it->path();
  }
  return files;
}

size_t PacketLines(const std::string& text) {
  return text.empty() ? 0 : 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

class LiveSensor : public ::testing::Test {
 protected:
  LiveSensor() {
    // Two groups share one port, so a socket that took every group of its port
    // would mix them; a second feed listens on a port of its own.
    const std::uint16_t shared = FreeUdpPort(), own = FreeUdpPort();
    incremental_ = {"Incremental", "A", "UDP/IP", "", UniqueMulticastGroup(), shared};
    snapshot_ = {"Snapshot", "A", "UDP/IP", "", UniqueMulticastGroup(), shared};
    other_ = {"Incremental", "B", "UDP/IP", "", UniqueMulticastGroup(), own};
    FeedConnection replay{"Historical Replay", "A", "TCP/IP", "", "127.0.0.1", FreeTcpPort()};
    feeds_ = {{"ORDERS", "MKT", "20", {incremental_, snapshot_, replay}}, {"TRADES", "MKT", "1", {other_}}};
    WriteFeedConfig(dir_ / "configuration.xml", feeds_);
    const auto worked = OrderUpdatePacket();
    workedExampleText_ = worked.text;
    incrementalPackets_ = {
        std::string(worked.bytes.begin(), worked.bytes.end()),
        PacketBuilder::Incremental(2, 1700000000000000002ull, 1700000000000000001ull, 5)
            .OrderUpdate({.entryId = 12, .price = 100500, .entryType = '1'})
            .OrderExecution({.tradeId = 77})
            .BuildString(),
        PacketBuilder::Incremental(3, 1700000000000000003ull).Heartbeat().BuildString(),
    };
    snapshotPackets_ = {PacketBuilder::Snapshot(1, 1700000000000000004ull).Heartbeat().BuildString(),
                        PacketBuilder::Snapshot(2, 1700000000000000005ull).SequenceReset(40).BuildString()};
    otherPackets_ = {PacketBuilder::Incremental(9, 1700000000000000006ull).EmptyBook(8).BuildString()};
  }

  std::vector<std::string> Args(const std::string& mode, const fs::path& dumpPath,
                                const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {TidewatchBinary(),   mode,        "--config", (dir_ / "configuration.xml").string(),
                                     "--dump_path",       dumpPath.string(), "--listen_address", "127.0.0.1",
                                     "--delay",           "100000"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Waits until the three connection files of a run exist: the sockets have
  // joined by then.
  bool WaitForOutputs(const fs::path& dumpPath, const std::string& suffix) const {
    return WaitFor([&] {
      const auto files = FilesBelow(dumpPath);
      for (const auto* c : {&incremental_, &snapshot_, &other_}) {
        if (!files.count(ConnectionName(*c) + suffix)) return false;
      }
      return true;
    }, 10s);
  }

  void SendAll() {
    MulticastSender toIncremental(incremental_.ip, incremental_.port), toSnapshot(snapshot_.ip, snapshot_.port),
        toOther(other_.ip, other_.port);
    for (size_t i = 0; i < 3; ++i) {
      if (i < incrementalPackets_.size()) toIncremental.Send(incrementalPackets_[i]);
      if (i < snapshotPackets_.size()) toSnapshot.Send(snapshotPackets_[i]);
      if (i < otherPackets_.size()) toOther.Send(otherPackets_[i]);
    }
  }

  // Waits until a decode run has written every packet sent.
  bool WaitForDecoded(const fs::path& dumpPath) const {
    return WaitFor([&] {
      const auto files = FilesBelow(dumpPath);
      return PacketLines(ReadFile(files.at(ConnectionName(incremental_) + ".txt"))) == incrementalPackets_.size() &&
             PacketLines(ReadFile(files.at(ConnectionName(snapshot_) + ".txt"))) == snapshotPackets_.size() &&
             PacketLines(ReadFile(files.at(ConnectionName(other_) + ".txt"))) == otherPackets_.size();
    }, 10s);
  }

  static void StopAndExpectCleanEnd(ChildProcess& program) {
    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(10s), 0) << program.Stderr();
    const std::string out = program.Stdout();
    EXPECT_TRUE(HasLine(out, "Try to stop...")) << out;
    EXPECT_TRUE(HasLine(out, "Stopped")) << out;
    EXPECT_LT(out.find("Try to stop..."), out.rfind("Stopped"));
  }

  // A live decode and the three kinds of dump side by side on the same groups,
  // each writing below dir_ / "live", "plain", "gzip" and "preamble".
  struct Recorders {
    explicit Recorders(const LiveSensor& t)
        : test(t),
          livePath(t.dir_ / "live"),
          plainPath(t.dir_ / "plain"),
          gzipPath(t.dir_ / "gzip"),
          preamblePath(t.dir_ / "preamble"),
          live(t.Args("decode", livePath), t.dir_.path()),
          plain(t.Args("dump", plainPath), t.dir_.path()),
          gzip(t.Args("dump", gzipPath, {"--with_gzip"}), t.dir_.path()),
          preamble(t.Args("dump", preamblePath, {"--with_timestamp_preamble"}), t.dir_.path()) {}
    void WaitUntilJoined() {
      ASSERT_TRUE(test.WaitForOutputs(livePath, ".txt")) << live.Stderr();
      ASSERT_TRUE(test.WaitForOutputs(plainPath, ".dump")) << plain.Stderr();
      ASSERT_TRUE(test.WaitForOutputs(gzipPath, ".gz")) << gzip.Stderr();
      ASSERT_TRUE(test.WaitForOutputs(preamblePath, ".dump")) << preamble.Stderr();
    }
    const LiveSensor& test;
    const fs::path livePath, plainPath, gzipPath, preamblePath;
    ChildProcess live, plain, gzip, preamble;
  };

  TempDir dir_;
  FeedConnection incremental_, snapshot_, other_;
  std::vector<FeedGroup> feeds_;
  std::vector<std::string> incrementalPackets_, snapshotPackets_, otherPackets_;
  std::string workedExampleText_;  // the first incremental packet's text, written out by hand
};

// decode: one JSON file per connection with exactly the packets of its group,
// the dated directory layout, the Info lines, and a clean end on SIGTERM.
TEST_F(LiveSensor, DecodeWritesEachConnectionsPacketsAsJsonLines) {
  const fs::path dumpPath = dir_ / "dump";
  ChildProcess program(Args("decode", dumpPath), dir_.path());
  ASSERT_TRUE(WaitForOutputs(dumpPath, ".txt")) << program.Stderr();
  // Not a packet: logged, not written, the connection goes on.
  MulticastSender(incremental_.ip, incremental_.port).Send(std::string("garbage"));
  SendAll();
  ASSERT_TRUE(WaitForDecoded(dumpPath)) << program.Stderr();
  StopAndExpectCleanEnd(program);

  const auto files = FilesBelow(dumpPath);
  EXPECT_EQ(files.size(), 3u);
  const std::string incrementalJson = ReadFile(files.at(ConnectionName(incremental_) + ".txt"));
  EXPECT_EQ(incrementalJson, ExpectedJson(incrementalPackets_));
  EXPECT_EQ(Lines(incrementalJson).at(0), "[" + workedExampleText_ + ",");
  EXPECT_EQ(ReadFile(files.at(ConnectionName(snapshot_) + ".txt")), ExpectedJson(snapshotPackets_));
  EXPECT_EQ(ReadFile(files.at(ConnectionName(other_) + ".txt")), ExpectedJson(otherPackets_));
  EXPECT_NE(program.Stderr().find("SbeDecoder ERROR std::exception : "), std::string::npos) << program.Stderr();

  // dump/<local time to the second>/<feed>/<connection>.txt, and per connection
  // the stem, its source address and the output file, in that order.
  const std::regex timeDir(R"(\d{4}-\d\d-\d\dT\d\d_\d\d_\d\d)");
  std::vector<std::string> expectedInfo;
  for (const auto& feed : feeds_) {
    for (const auto& c : feed.connections) {
      if (c.protocol != "UDP/IP") continue;
      const fs::path file = files.at(ConnectionName(c) + ".txt");
      EXPECT_EQ(file.parent_path().filename(), feed.Name());
      EXPECT_TRUE(std::regex_match(file.parent_path().parent_path().filename().string(), timeDir)) << file;
      EXPECT_EQ(file.parent_path().parent_path().parent_path(), dumpPath);
      const std::string stem = (file.parent_path() / ConnectionName(c)).string();
      expectedInfo.insert(expectedInfo.end(), {stem, "muticast source ip 0.0.0.0", stem + ".txt"});
    }
  }
  std::vector<std::string> info;
  for (const auto& line : Lines(program.Stdout())) {
    if (line.rfind(dumpPath.string(), 0) == 0 || line.rfind("muticast", 0) == 0) info.push_back(line);
  }
  EXPECT_EQ(info, expectedInfo);
}

// A socket bound to the IPv6 wildcard is an IPv6 socket that takes IPv4
// traffic too: it joins the IPv4 groups, any-source or source-specific, and
// still takes only its own group of a port that two groups share.
TEST_F(LiveSensor, DecodeBoundToTheIPv6WildcardTakesEachConnectionsOwnPackets) {
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--bind_address", "::"},
        std::vector<std::string>{"--bind_address", "::", "--src_address", "127.0.0.1"}}) {
    const std::string shown = extra.size() == 2 ? "any-source" : "source-specific";
    const fs::path dumpPath = dir_ / ("dump-" + shown);
    ChildProcess program(Args("decode", dumpPath, extra), dir_.path());
    ASSERT_TRUE(WaitForOutputs(dumpPath, ".txt")) << shown << ": " << program.Stderr();
    SendAll();
    ASSERT_TRUE(WaitForDecoded(dumpPath)) << shown << ": " << program.Stderr();
    StopAndExpectCleanEnd(program);
    const auto files = FilesBelow(dumpPath);
    EXPECT_EQ(ReadFile(files.at(ConnectionName(incremental_) + ".txt")), ExpectedJson(incrementalPackets_)) << shown;
    EXPECT_EQ(ReadFile(files.at(ConnectionName(snapshot_) + ".txt")), ExpectedJson(snapshotPackets_)) << shown;
    EXPECT_EQ(ReadFile(files.at(ConnectionName(other_) + ".txt")), ExpectedJson(otherPackets_)) << shown;
  }
}

// "ts" ahead of every packet and a signed "ts_diff" ahead of incremental ones.
TEST_F(LiveSensor, DecodeWithTimeStampsPutsTheExtraObjectFirst) {
  const fs::path dumpPath = dir_ / "dump";
  // One incremental packet sent from the future: its difference is negative.
  const uint64_t future = static_cast<uint64_t>(
      (boost::posix_time::microsec_clock::universal_time() - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)))
          .total_microseconds() * 1000 + 3600ull * 1000000000ull);
  incrementalPackets_[2] = PacketBuilder::Incremental(3, future).Heartbeat().BuildString();
  ChildProcess program(Args("decode", dumpPath, {"--with_timestamp", "--with_time_diff"}), dir_.path());
  ASSERT_TRUE(WaitForOutputs(dumpPath, ".txt")) << program.Stderr();
  SendAll();
  ASSERT_TRUE(WaitForDecoded(dumpPath)) << program.Stderr();
  StopAndExpectCleanEnd(program);

  const auto files = FilesBelow(dumpPath);
  const auto check = [](const std::string& text, const std::vector<std::string>& packets, bool incremental) {
    const auto lines = Lines(text);
    ASSERT_EQ(lines.size(), packets.size());
    const std::regex extra(incremental ? R"(^\{"ts_diff": (-?\d+), "ts": (\d+)\}, )" : R"(^\{"ts": (\d+)\}, )");
    for (size_t i = 0; i < lines.size(); ++i) {
      std::smatch m;
      const std::string line = lines[i].substr(i == 0 ? 1 : 0);
      ASSERT_TRUE(std::regex_search(line, m, extra)) << line;
      const std::string rest = m.suffix();
      EXPECT_EQ(rest, PacketJson(packets[i]) + (i + 1 < lines.size() ? "," : "]"));
      if (incremental) {
        const int64_t diff = std::stoll(m[1]);
        const int64_t ts = std::stoll(m[2]);
        uint64_t sending;
        std::memcpy(&sending, packets[i].data() + 8, 8);
        EXPECT_EQ(diff, ts - static_cast<int64_t>(sending)) << line;
      }
    }
  };
  check(ReadFile(files.at(ConnectionName(incremental_) + ".txt")), incrementalPackets_, true);
  check(ReadFile(files.at(ConnectionName(snapshot_) + ".txt")), snapshotPackets_, false);
  EXPECT_NE(ReadFile(files.at(ConnectionName(incremental_) + ".txt")).find("{\"ts_diff\": -"), std::string::npos);
}

// dump beside decode on the same groups: the plain dump is the datagrams back
// to back, the gzip dump inflates to the same bytes, the preamble dump has 8
// monotonic bytes in front of each, and decoding the recorded dumps offline
// gives the live JSON back.
TEST_F(LiveSensor, DumpsMatchTheLiveDecodeAndDecodeBackToIt) {
  Recorders runs(*this);
  ASSERT_NO_FATAL_FAILURE(runs.WaitUntilJoined());
  ChildProcess &live = runs.live, &plain = runs.plain, &gzip = runs.gzip, &preamble = runs.preamble;
  const fs::path &livePath = runs.livePath, &plainPath = runs.plainPath, &gzipPath = runs.gzipPath;
  SendAll();
  ASSERT_TRUE(WaitForDecoded(livePath)) << live.Stderr();
  // The dumps took the same datagrams.
  for (const FeedConnection* c : {&incremental_, &other_}) EXPECT_TRUE(WaitUntilTakenFromUdpPort(c->port));
  for (ChildProcess* p : {&live, &plain, &gzip, &preamble}) StopAndExpectCleanEnd(*p);

  const auto liveFiles = FilesBelow(livePath), plainFiles = FilesBelow(plainPath), gzipFiles = FilesBelow(gzipPath),
             preambleFiles = FilesBelow(runs.preamblePath);
  const std::pair<const FeedConnection*, const std::vector<std::string>*> connections[] = {
      {&incremental_, &incrementalPackets_}, {&snapshot_, &snapshotPackets_}, {&other_, &otherPackets_}};
  for (const auto& [connection, packets] : connections) {
    const std::string name = ConnectionName(*connection);
    SCOPED_TRACE(name);
    const std::string plainBytes = ReadFile(plainFiles.at(name + ".dump"));
    EXPECT_EQ(plainBytes, Concat(*packets));
    EXPECT_EQ(Inflated(ReadFile(gzipFiles.at(name + ".gz"))), plainBytes);

    const std::string stamped = ReadFile(preambleFiles.at(name + ".dump"));
    ASSERT_EQ(stamped.size(), plainBytes.size() + 8 * packets->size());
    int64_t previous = 0;
    std::string withoutStamps;
    std::vector<std::string> tsPrefixes;
    for (size_t at = 0, i = 0; i < packets->size(); ++i) {
      int64_t stamp;
      std::memcpy(&stamp, stamped.data() + at, 8);
      EXPECT_GE(stamp, previous);
      previous = stamp;
      tsPrefixes.push_back("{\"ts\": " + std::to_string(stamp) + "}");
      withoutStamps += stamped.substr(at + 8, (*packets)[i].size());
      at += 8 + (*packets)[i].size();
    }
    EXPECT_EQ(withoutStamps, plainBytes);

    // Offline: the plain dump decodes to the live JSON, the stamped one to the
    // same lines behind their "ts" objects.
    const std::string liveJson = ReadFile(liveFiles.at(name + ".txt"));
    const fs::path plainDump = plainFiles.at(name + ".dump");
    auto r = RunProgram({TidewatchBinary(), "decode", "--file", plainDump.string(), "--bin_dump"}, 20s, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(plainDump.string() + ".txt"), liveJson);
    const fs::path stampedDump = preambleFiles.at(name + ".dump");
    r = RunProgram({TidewatchBinary(), "decode", "--file", stampedDump.string(), "--bin_dump",
                    "--with_timestamp_preamble"},
                   20s, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(stampedDump.string() + ".txt"), ExpectedJson(*packets, tsPrefixes));
  }
}

// Datagrams not framed as packets around valid ones: every dump (plain, gzip,
// with preambles) leaves them out, so the recorded dumps still decode offline
// to exactly the valid packets; each run of them is one Error line.
TEST_F(LiveSensor, DumpsLeaveOutStrayDatagramsAndDecodeBackToTheValidPackets) {
  Recorders runs(*this);
  ASSERT_NO_FATAL_FAILURE(runs.WaitUntilJoined());
  ChildProcess &live = runs.live, &plain = runs.plain, &gzip = runs.gzip, &preamble = runs.preamble;
  const fs::path &livePath = runs.livePath, &plainPath = runs.plainPath, &gzipPath = runs.gzipPath;
  const std::string& valid = incrementalPackets_[1];
  const std::string cut = valid.substr(0, valid.size() - 1), padded = valid + "x";
  {
    MulticastSender sender(incremental_.ip, incremental_.port);
    for (const std::string& d : {cut, incrementalPackets_[0], padded, cut, valid, incrementalPackets_[2],
                                 std::string("x")}) {
      sender.Send(d);
    }
  }
  // The live decode took all seven when it refused the three it cannot decode
  // (the padded one decodes) and wrote the others.
  ASSERT_TRUE(WaitFor([&] {
    const auto files = FilesBelow(livePath);
    const std::string err = live.Stderr();
    return PacketLines(ReadFile(files.at(ConnectionName(incremental_) + ".txt"))) == incrementalPackets_.size() + 1 &&
           Lines(err).size() == 3;
  }, 10s)) << live.Stderr();
  // The dumps took the same datagrams.
  for (const FeedConnection* c : {&incremental_, &other_}) EXPECT_TRUE(WaitUntilTakenFromUdpPort(c->port));
  for (ChildProcess* p : {&live, &plain, &gzip, &preamble}) StopAndExpectCleanEnd(*p);

  const std::string name = ConnectionName(incremental_);
  const fs::path plainDump = FilesBelow(plainPath).at(name + ".dump");
  const fs::path preambleDump = FilesBelow(runs.preamblePath).at(name + ".dump");
  const std::string plainBytes = ReadFile(plainDump);
  EXPECT_EQ(plainBytes, Concat(incrementalPackets_));
  EXPECT_EQ(Inflated(ReadFile(FilesBelow(gzipPath).at(name + ".gz"))), plainBytes);
  EXPECT_EQ(ReadFile(preambleDump).size(), plainBytes.size() + 8 * incrementalPackets_.size());

  auto r = RunProgram({TidewatchBinary(), "decode", "--file", plainDump.string(), "--bin_dump"}, 20s, dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(plainDump.string() + ".txt"), ExpectedJson(incrementalPackets_));
  r = RunProgram({TidewatchBinary(), "decode", "--file", preambleDump.string(), "--bin_dump",
                  "--with_timestamp_preamble"},
                 20s, dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(PacketLines(ReadFile(preambleDump.string() + ".txt")), incrementalPackets_.size());

  const std::string cutSize = std::to_string(cut.size()), validSize = std::to_string(valid.size());
  for (ChildProcess* p : {&plain, &gzip, &preamble}) {
    const std::string err = p->Stderr();
    const std::regex run("MessageDumper ERROR .*" + name + "\\.(dump|gz): (\\d) datagrams? not recorded, not framed as "
                         "packets \\(the first: (\\d+) bytes, msg_size (\\w+)\\)");
    std::vector<std::string> runs;
    for (const std::string& line : Lines(err)) {
      std::smatch m;
      if (std::regex_match(line, m, run)) runs.push_back(m[2].str() + " " + m[3].str() + " " + m[4].str());
    }
    EXPECT_EQ(runs, (std::vector<std::string>{"1 " + cutSize + " " + validSize, "2 " + std::to_string(padded.size()) +
                                                  " " + validSize, "1 1 none"}))
        << err;
  }
}

// A full disk, simulated with a file size limit (writes past it fail with
// EFBIG): each kind of output logs its failure, the run still stops cleanly
// with "Stopped", and ends with status 1.
TEST_F(LiveSensor, ARunWhoseOutputFailedEndsWithStatusOne) {
  struct Case {
    const char* name;
    std::string mode;
    std::vector<std::string> extra;
    std::string suffix, error;
  };
  // The scheduler's restart is half a day away.
  const auto restart = boost::posix_time::second_clock::local_time().time_of_day() + boost::posix_time::hours(12);
  const std::string restartTime =
      boost::posix_time::to_simple_string(boost::posix_time::seconds(restart.total_seconds() % 86400));
  const std::vector<Case> cases = {
      {"dump_gzip", "dump", {"--with_gzip"}, ".gz", "MessageDumper ERROR can't write file: "},
      {"decode", "decode", {}, ".txt", "Can't write file: "},
      {"dump", "dump", {}, ".dump", "MessageDumper ERROR can't write file: "},
      {"scheduled_decode", "decode", {"--restart_time", restartTime}, ".txt", "Can't write file: "},
  };
  // 16 blocks of 512 bytes: room for the Info lines on standard output, not
  // for the outputs. A write past the limit fails instead of raising SIGXFSZ.
  const std::vector<std::string> limited = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 16; exec \"$@\"", "sh"};
  std::vector<std::unique_ptr<ChildProcess>> programs;
  for (const auto& c : cases) {
    std::vector<std::string> args = limited;
    for (auto& a : Args(c.mode, dir_ / c.name, c.extra)) args.push_back(a);
    programs.push_back(std::make_unique<ChildProcess>(args, dir_.path()));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(WaitForOutputs(dir_ / cases[i].name, cases[i].suffix)) << programs[i]->Stderr();
  }
  // Varied packets, so that even compressed they outgrow the limit.
  std::mt19937_64 random(7);
  std::vector<std::string> packets;
  for (uint32_t seq = 1; seq <= 300; ++seq) {
    PacketBuilder packet = PacketBuilder::Incremental(seq, random());
    for (int m = 0; m < 5; ++m) {
      packet.OrderUpdate({.entryId = static_cast<int64_t>(random()), .price = static_cast<int64_t>(random())});
    }
    packets.push_back(packet.BuildString());
  }
  MulticastSender sender(incremental_.ip, incremental_.port);
  for (const auto& p : packets) sender.Send(p);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ChildProcess& program = *programs[i];
    // Reported while the program runs: a dump's block goes to be written
    // within a second or two even when no datagram follows it.
    EXPECT_TRUE(WaitFor([&] { return program.Stderr().find(cases[i].error) != std::string::npos; }))
        << program.Stderr();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(10s), 1) << program.Stderr();
    EXPECT_TRUE(HasLine(program.Stdout(), "Stopped")) << program.Stdout();
    EXPECT_NE(program.Stderr().find(cases[i].error), std::string::npos) << program.Stderr();
  }
}

// A gzip dump stopped in the middle of a burst: by the time "Stopped" is
// written every block it held is compressed and written (the program is
// killed right then), and the file inflates to exactly the datagrams it
// received: whole packets, in order from the first, none missing.
TEST_F(LiveSensor, GzipDumpStoppedInABurstInflatesToExactlyTheDatagramsReceived) {
  const fs::path path = dir_ / "gzip";
  ChildProcess gzip(Args("dump", path, {"--with_gzip", "--receive_buf_size", "4194304"}), dir_.path());
  ASSERT_TRUE(WaitForOutputs(path, ".gz")) << gzip.Stderr();
  // 8,000 packets/s of about 500 bytes for one second; the stop comes after
  // 0.4 s, when more than one gzip block is full.
  constexpr int kPackets = 8000, kPerMs = 8;
  std::vector<std::string> packets;
  for (int i = 0; i < kPackets; ++i) {
    auto packet = PacketBuilder::Incremental(static_cast<uint32_t>(i + 1), 1700000000000000000ull + i);
    for (int m = 0; m < 8; ++m) {
      packet.OrderUpdate({.entryId = i * 8 + m, .price = 100000 + (i * 37 + m) % 2000, .size = 1 + (i + m) % 50,
                          .rptSeq = static_cast<uint32_t>(i * 8 + m)});
    }
    packets.push_back(packet.BuildString());
  }
  const auto start = std::chrono::steady_clock::now();
  std::thread sender([&] {
    MulticastSender to(incremental_.ip, incremental_.port);
    for (int i = 0; i < kPackets; i += kPerMs) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(i / kPerMs));
      to.SendBatch(std::vector<std::string>(packets.begin() + i, packets.begin() + i + kPerMs));
    }
  });
  std::this_thread::sleep_until(start + 400ms);
  gzip.Signal(SIGTERM);
  const bool stopped = WaitFor([&] { return HasLine(gzip.Stdout(), "Stopped"); }, 10s);
  gzip.Signal(SIGKILL);
  sender.join();
  ASSERT_TRUE(stopped) << gzip.Stdout() << gzip.Stderr();
  gzip.Wait(10s);

  const Gunzipped inflated = Gunzip(ReadFile(FilesBelow(path).at(ConnectionName(incremental_) + ".gz")));
  EXPECT_TRUE(inflated.complete) << "not every block was written before \"Stopped\"";
  size_t received = 0;
  for (size_t at = 0; at < inflated.bytes.size(); at += packets[received++].size()) {
    ASSERT_LT(received, packets.size());
    ASSERT_EQ(inflated.bytes.compare(at, packets[received].size(), packets[received]), 0)
        << "record " << received << " is not the packet sent in its place";
  }
  EXPECT_GT(received, 0u);
  EXPECT_LT(received, packets.size()) << "the stop did not come in the middle of the burst";
  EXPECT_EQ(gzip.Stderr().find("not recorded"), std::string::npos) << gzip.Stderr();
}

// What tcpdump captured on lo decodes offline to the same packets as live.
TEST_F(LiveSensor, PcapCaptureDecodesToTheLivePackets) {
  const fs::path capture = dir_ / "capture.pcap";
  const std::string filter = "udp and (dst host " + incremental_.ip + " or dst host " + snapshot_.ip +
                             " or dst host " + other_.ip + ")";
  ChildProcess tcpdump({"/usr/bin/tcpdump", "-i", "lo", "-U", "--immediate-mode", "-n", "-w", capture.string(), filter}, dir_.path());
  if (!WaitFor([&] { return tcpdump.Stderr().find("listening on") != std::string::npos || !tcpdump.Running(); }, 5s) ||
      !tcpdump.Running()) {
    GTEST_SKIP() << "tcpdump cannot capture on lo here: " << tcpdump.Stderr();
  }
  const fs::path dumpPath = dir_ / "dump";
  ChildProcess program(Args("decode", dumpPath), dir_.path());
  ASSERT_TRUE(WaitForOutputs(dumpPath, ".txt")) << program.Stderr();
  // One group at a time, so the capture's order is known.
  std::vector<std::string> inOrder;
  for (const auto& [c, packets] : {std::pair{&incremental_, &incrementalPackets_}, std::pair{&snapshot_, &snapshotPackets_},
                                   std::pair{&other_, &otherPackets_}}) {
    MulticastSender sender(c->ip, c->port);
    for (const auto& p : *packets) {
      sender.Send(p);
      inOrder.push_back(p);
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(WaitForDecoded(dumpPath)) << program.Stderr();
  StopAndExpectCleanEnd(program);
  // pcap file header, then per datagram a record header, Ethernet, IPv4 and UDP headers.
  size_t captured = 24;
  for (const auto& p : inOrder) captured += 16 + 14 + 20 + 8 + p.size();
  EXPECT_TRUE(WaitFor([&] { return fs::file_size(capture) >= captured; })) << fs::file_size(capture);
  tcpdump.Signal(SIGTERM);
  ASSERT_TRUE(tcpdump.Wait(10s).has_value());

  auto r = RunProgram({TidewatchBinary(), "decode", "--file", capture.string(), "--pcap_dump"}, 20s, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string decoded = ReadFile(capture.string() + ".json");
  EXPECT_EQ(decoded, ExpectedJson(inOrder));
  // The same lines as the live files, connection by connection.
  const auto files = FilesBelow(dumpPath);
  std::string live;
  for (const auto* c : {&incremental_, &snapshot_, &other_}) {
    for (auto line : Lines(ReadFile(files.at(ConnectionName(*c) + ".txt")))) {
      if (line.front() == '[') line.erase(0, 1);
      if (line.back() == ',' || line.back() == ']') line.pop_back();
      live += line + "\n";
    }
  }
  std::string offline;
  for (auto line : Lines(decoded)) {
    if (line.front() == '[') line.erase(0, 1);
    if (line.back() == ',' || line.back() == ']') line.pop_back();
    offline += line + "\n";
  }
  EXPECT_EQ(offline, live);
}

// A second run in the same minute (directories named to the minute) finds its
// directory taken; under the scheduler that ends the process with status 1.
TEST_F(LiveSensor, SecondRunInTheSameMinuteFindsItsDirectoryTaken) {
  const fs::path dumpPath = dir_ / "dump";
  for (int attempt = 0; attempt < 2; ++attempt) {
    fs::remove_all(dumpPath);
    ChildProcess first({TidewatchBinary(), "decode", "--config", (dir_ / "configuration.xml").string(),
                        "--dump_path", dumpPath.string(), "--listen_address", "127.0.0.1",
                        "--dump_dir_without_seconds"},
                       dir_.path());
    ASSERT_TRUE(WaitForOutputs(dumpPath, ".txt")) << first.Stderr();
    ChildProcess plain({TidewatchBinary(), "decode", "--config", (dir_ / "configuration.xml").string(), "--dump_path",
                        dumpPath.string(), "--listen_address", "127.0.0.1", "--dump_dir_without_seconds"},
                       dir_.path());
    ChildProcess scheduled({TidewatchBinary(), "decode", "--config", (dir_ / "configuration.xml").string(),
                            "--dump_path", dumpPath.string(), "--listen_address", "127.0.0.1",
                            "--dump_dir_without_seconds", "--restart_time", "03:00:00"},
                           dir_.path());
    const auto plainStatus = plain.Wait(10s), scheduledStatus = scheduled.Wait(10s);
    StopAndExpectCleanEnd(first);
    if (std::distance(fs::directory_iterator(dumpPath), fs::directory_iterator()) != 1) continue;  // a new minute began
    ASSERT_TRUE(plainStatus.has_value());
    EXPECT_EQ(*plainStatus, 1);
    const std::string feedDir = (*fs::directory_iterator(dumpPath)).path().string() + "/" + feeds_[0].Name();
    EXPECT_EQ(plain.Stderr(), "std::exception: Directory already exists: " + feedDir + "\n");
    ASSERT_TRUE(scheduledStatus.has_value());
    EXPECT_EQ(*scheduledStatus, 1);
    EXPECT_EQ(scheduled.Stderr(), "Exception in Scheduler::WorkThread: Directory already exists: " + feedDir + "\n");
    return;
  }
  FAIL() << "every attempt straddled a minute boundary";
}

// A restart whose directory is taken (directories named to the minute: the
// first sensor's in the same minute) ends the process with status 1, but only
// once the running sensor is released, so its decoded output is a closed array
// and its gzip dump a finished stream.
TEST_F(LiveSensor, AFailedRestartLeavesCompleteFiles) {
  using namespace boost::posix_time;
  struct Case {
    const char* name;
    std::string mode, option, suffix;
  };
  const Case cases[] = {{"decode", "decode", "--with_timestamp", ".txt"}, {"gzip", "dump", "--with_gzip", ".gz"}};
  std::vector<std::unique_ptr<ChildProcess>> programs;
  for (const Case& c : cases) {
    // The restart time is taken 4 s after the first sensor runs (a test hook),
    // so it comes after the packets sent below however long the start took.
    std::vector<std::string> args = {"/usr/bin/env", "TIDEWATCH_TEST_RESTART_AFTER_READY_MS=4000"};
    for (const std::string& arg :
         Args(c.mode, dir_ / c.name, {c.option, "--dump_dir_without_seconds", "--restart_time", "03:00:00"})) {
      args.push_back(arg);
    }
    programs.push_back(std::make_unique<ChildProcess>(args, dir_.path()));
  }
  std::vector<fs::path> firstDirs, takenDirs;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const fs::path dumpPath = dir_ / cases[i].name;
    ASSERT_TRUE(WaitForOutputs(dumpPath, cases[i].suffix)) << programs[i]->Stderr();
    // The time directory of the first feed, whose directory the restart makes first.
    const fs::path first =
        FilesBelow(dumpPath).at(ConnectionName(incremental_) + cases[i].suffix).parent_path().parent_path();
    firstDirs.push_back(first);
    // Should the minute end before the restart, its directory is taken too.
    std::string time = first.filename().string() + ":00";  // YYYY-MM-DDTHH_MM:00
    std::replace(time.begin(), time.end(), '_', ':');
    std::replace(time.begin(), time.end(), 'T', ' ');
    std::string next = to_iso_extended_string(time_from_string(time) + minutes(1)).substr(0, 16);
    std::replace(next.begin(), next.end(), ':', '_');
    takenDirs.push_back(dumpPath / next);
    fs::create_directories(takenDirs.back() / feeds_[0].Name());
  }
  SendAll();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ChildProcess& program = *programs[i];
    ASSERT_EQ(program.Wait(30s), 1) << program.Stderr();
    const std::string line = "Exception in Scheduler::WorkThread: Directory already exists: ";
    const std::string sameMinute = line + (firstDirs[i] / feeds_[0].Name()).string() + "\n";
    const std::string nextMinute = line + (takenDirs[i] / feeds_[0].Name()).string() + "\n";
    EXPECT_TRUE(program.Stderr() == sameMinute || program.Stderr() == nextMinute) << program.Stderr();
    const auto files = FilesBelow(dir_ / cases[i].name);
    const std::pair<const FeedConnection*, const std::vector<std::string>*> connections[] = {
        {&incremental_, &incrementalPackets_}, {&snapshot_, &snapshotPackets_}, {&other_, &otherPackets_}};
    for (const auto& [connection, packets] : connections) {
      const std::string text = ReadFile(files.at(ConnectionName(*connection) + cases[i].suffix));
      if (cases[i].suffix == ".gz") {
        EXPECT_EQ(Inflated(text), Concat(*packets));
      } else {
        EXPECT_EQ(PacketLines(text), packets->size());
        EXPECT_EQ(text.back(), ']') << text;
      }
    }
  }
}

// With a restart time a few seconds ahead the scheduler stops the first sensor
// and starts a new one in a new dated directory; packets sent after the restart
// land in the new files, and SIGTERM ends the run cleanly.
TEST_F(LiveSensor, SchedulerRestartsIntoANewDirectory) {
  const fs::path dumpPath = dir_ / "dump";
  // The restart time is taken 4 s after the first sensor runs (a test hook),
  // so the packets sent below reach the first files however long the start took.
  std::vector<std::string> args = {"/usr/bin/env", "TIDEWATCH_TEST_RESTART_AFTER_READY_MS=4000"};
  for (const std::string& arg : Args("decode", dumpPath, {"--restart_time", "03:00:00"})) args.push_back(arg);
  ChildProcess program(args, dir_.path());
  ASSERT_TRUE(WaitForOutputs(dumpPath, ".txt")) << program.Stderr();
  const auto firstFiles = FilesBelow(dumpPath);
  SendAll();
  ASSERT_TRUE(WaitForDecoded(dumpPath)) << program.Stderr();

  // The restart makes a second time directory.
  ASSERT_TRUE(WaitFor([&] {
    return std::distance(fs::directory_iterator(dumpPath), fs::directory_iterator()) >= 2 &&
           CountFilesBelow(dumpPath) == 6;
  }, 10s)) << program.Stdout() << program.Stderr();
  std::this_thread::sleep_for(200ms);
  MulticastSender(other_.ip, other_.port).Send(otherPackets_[0]);
  fs::path second;
  for (const auto& entry : fs::recursive_directory_iterator(dumpPath)) {
    if (entry.path().filename() == ConnectionName(other_) + ".txt" &&
        entry.path() != firstFiles.at(ConnectionName(other_) + ".txt")) {
      second = entry.path();
    }
  }
  ASSERT_FALSE(second.empty());
  ASSERT_TRUE(WaitFor([&] { return PacketLines(ReadFile(second)) == 1; })) << program.Stderr();
  StopAndExpectCleanEnd(program);

  // The first sensor's files were closed at the restart, the second's at the end.
  EXPECT_EQ(ReadFile(firstFiles.at(ConnectionName(incremental_) + ".txt")), ExpectedJson(incrementalPackets_));
  EXPECT_EQ(ReadFile(firstFiles.at(ConnectionName(other_) + ".txt")), ExpectedJson(otherPackets_));
  EXPECT_EQ(ReadFile(second), ExpectedJson(otherPackets_));
}

}  // namespace
