#include "message_handlers/message_dumper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <sstream>

#include "message_handlers/dump_block_writer.h"
#include "support/gunzip.h"
#include "support/loopback.h"

namespace {

using namespace testsupport;

// The inflated bytes of a gzip file that must be complete.
std::string Inflated(const std::string& compressed) {
  const Gunzipped g = Gunzip(compressed);
  EXPECT_TRUE(g.complete) << "the gzip stream is not complete";
  return g.bytes;
}

// `size` bytes framed as a packet: msg_size (little-endian at offset 4) is
// `msgSize`, the rest varies with `seed`.
std::string Datagram(std::size_t size, std::uint16_t msgSize, unsigned seed = 1) {
  std::string d(size, '\0');
  for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<char>((i * 7 + seed * 13 + i / 97) % 251);
  if (size >= 6) std::memcpy(d.data() + 4, &msgSize, 2);
  return d;
}
std::string Packet(std::size_t size, unsigned seed = 1) { return Datagram(size, static_cast<uint16_t>(size), seed); }

std::string Concat(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& p : parts) all += p;
  return all;
}

class MessageDumperTest : public ::testing::Test {
 protected:
  std::string Record(bool gzip, const std::vector<std::string>& datagrams, bool preamble = false) {
    {
      MessageDumper dumper((dir_ / "conn").string(), gzip, preamble, logger_);
      for (const auto& d : datagrams) dumper.OnMessage(d.data(), d.size());
      notRecorded_ = dumper.NotRecorded();
    }
    const std::string bytes = ReadFile(dir_ / (gzip ? "conn.gz" : "conn.dump"));
    return gzip ? Inflated(bytes) : bytes;
  }
  std::string FileName(bool gzip) const { return (dir_ / "conn").string() + (gzip ? ".gz" : ".dump"); }

  TempDir dir_;
  std::ostringstream log_;
  Log::Logger logger_{log_, false};
  uint64_t notRecorded_ = 0;
};

// Plain: the packets back to back; gzip: a complete stream of the same bytes,
// also when they are far larger than any buffer of the compressor.
TEST_F(MessageDumperTest, PlainIsThePacketsBackToBackAndGzipInflatesToThem) {
  std::vector<std::string> packets = {Packet(16), Packet(276, 2), Packet(65535, 3)};
  for (unsigned i = 0; i < 60; ++i) packets.push_back(Packet(40000 + i * 400, i));
  const std::string all = Concat(packets);

  EXPECT_EQ(Record(false, packets), all);
  EXPECT_EQ(Record(true, packets), all);
  EXPECT_EQ(notRecorded_, 0u);
  EXPECT_EQ(log_.str(), "");
}

TEST_F(MessageDumperTest, TheGzipHeaderHasNoNameAndNoTime) {
  Record(true, {Packet(100)});
  const std::string gz = ReadFile(dir_ / "conn.gz");
  ASSERT_GT(gz.size(), 10u);
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
  EXPECT_EQ(gz[3], '\0') << "no flags: no name, no comment";
  EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << "modification time 0";
}

TEST_F(MessageDumperTest, NothingRecordedLeavesAnEmptyPlainFileAndAnEmptyGzipStream) {
  EXPECT_EQ(Record(false, {}), "");
  EXPECT_EQ(Record(true, {}), "");
}

// A datagram that is not framed as a packet would make every record after it
// unreadable: it is not recorded, and each run of them gets one line
// when it ends, with the first one's length and msg_size.
TEST_F(MessageDumperTest, DatagramsNotFramedAsPacketsAreLeftOutAndReportedOncePerRun) {
  const std::string a = Packet(28, 1), b = Packet(300, 2), c = Packet(16, 3);
  const std::string oneByte(1, 'x');
  const std::string shortHeader = Datagram(10, 10);  // its msg_size says 10, below the 16-byte header
  const std::string truncated = Datagram(299, 300);
  const std::string padded = Datagram(301, 300);
  const std::string zero = Datagram(40, 0);
  const std::vector<std::string> datagrams = {oneByte, a, truncated, padded, shortHeader, b, zero, c, Datagram(5, 0)};
  for (bool preamble : {false, true}) {
    for (bool gzip : {false, true}) {
      SCOPED_TRACE(std::string(gzip ? "gzip" : "plain") + (preamble ? " with preambles" : ""));
      log_.str("");
      testing::internal::CaptureStderr();
      std::vector<std::string> sent;
      std::string expected;
      for (std::size_t i = 0; i < datagrams.size(); ++i) {
        const std::string stamp = preamble ? std::string(8, static_cast<char>('0' + i)) : "";
        sent.push_back(stamp + datagrams[i]);
        if (datagrams[i] == a || datagrams[i] == b || datagrams[i] == c) expected += sent.back();
      }
      EXPECT_EQ(Record(gzip, sent, preamble), expected);
      EXPECT_EQ(notRecorded_, 6u);
      const std::string prefix = "MessageDumper ERROR " + FileName(gzip) + ": ";
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                prefix + "1 datagram not recorded, not framed as packets (the first: 1 bytes, msg_size none)\n" +
                    prefix + "3 datagrams not recorded, not framed as packets (the first: 299 bytes, msg_size 300)\n" +
                    prefix + "1 datagram not recorded, not framed as packets (the first: 40 bytes, msg_size 0)\n" +
                    prefix + "1 datagram not recorded, not framed as packets (the first: 5 bytes, msg_size none)\n");
    }
  }
}

// The gzip file is several members (one per block); the usual readers take
// it whole.
TEST_F(MessageDumperTest, GzipOfSeveralBlocksIsReadWholeByGzipZcatAndPython) {
  std::vector<std::string> packets;
  for (unsigned i = 0; i < 100; ++i) packets.push_back(Packet(30000 + i * 11, i));
  const std::string all = Concat(packets);
  ASSERT_GT(all.size(), 2 * DumpBlockWriter::kBlockSize);
  ASSERT_EQ(Record(true, packets), all);
  const std::string gz = FileName(true);
  for (const std::vector<std::string>& reader :
       {std::vector<std::string>{"/usr/bin/env", "gzip", "-dc", gz}, {"/usr/bin/env", "zcat", gz},
        {"/usr/bin/env", "python3", "-c", "import gzip, sys; sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())",
         gz}}) {
    SCOPED_TRACE(reader[1]);
    const RunResult r = RunProgram(reader, 20s, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == all) << "inflated to " << r.out.size() << " bytes instead of " << all.size();
  }
}

// Datagrams far faster than any compressor: once every block is taken the
// dumper refuses datagrams at once instead of waiting, counts them, reports
// each run of them, and what it did record is exactly the datagrams it took,
// in order. The compressors are held until the file closes (a test hook), so
// they fall behind however fast this machine compresses and however slowly
// this thread copies.
TEST_F(MessageDumperTest, GzipThatFallsBehindRecordsExactlyWhatItTookAndCountsTheRest) {
  constexpr unsigned kSent = 800;  // 48 MB, three times what the blocks hold
  // Random bytes compress slowest.
  std::string base = Packet(60000);
  std::mt19937 random(7);
  for (std::size_t i = 6; i < base.size(); ++i) base[i] = static_cast<char>(random());
  testing::internal::CaptureStderr();
  std::string inflated;
  uint64_t notRecorded = 0;
  {
    ::setenv("TIDEWATCH_TEST_HOLD_COMPRESSORS_MS", "600000", 1);
    MessageDumper dumper((dir_ / "conn").string(), true, false, logger_);
    ::unsetenv("TIDEWATCH_TEST_HOLD_COMPRESSORS_MS");  // read when the file was opened
    std::string packet = base;
    for (unsigned i = 0; i < kSent; ++i) {
      std::memcpy(packet.data(), &i, sizeof i);  // its number, where a sequence number goes
      dumper.OnMessage(packet.data(), packet.size());
    }
    notRecorded = dumper.NotRecorded();
    dumper.Close();
    inflated = Inflated(ReadFile(dir_ / "conn.gz"));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // The blocks, full, took whole datagrams and nothing more.
  constexpr uint64_t kTaken = DumpBlockWriter::kMaxBlocks * (DumpBlockWriter::kBlockSize / 60000);
  ASSERT_EQ(notRecorded, kSent - kTaken);
  ASSERT_EQ(inflated.size() % 60000, 0u);
  EXPECT_EQ(inflated.size() / 60000 + notRecorded, kSent);
  unsigned previous = 0;
  for (std::size_t at = 0; at < inflated.size(); at += 60000) {
    unsigned number;
    std::memcpy(&number, inflated.data() + at, sizeof number);
    std::string expected = base;
    std::memcpy(expected.data(), &number, sizeof number);
    ASSERT_EQ(inflated.compare(at, 60000, expected), 0) << "record at " << at;
    ASSERT_TRUE(at == 0 || number > previous);
    previous = number;
  }
  const std::regex line("MessageDumper ERROR " + FileName(true) +
                        ": (\\d+) datagrams? not recorded, the gzip compressors fell behind");
  uint64_t reported = 0;
  std::istringstream lines(err);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    reported += std::stoull(m[1].str());
  }
  EXPECT_EQ(reported, notRecorded);
}

// The writer threads are shared by every dump file. Held gzip files whose
// blocks wait for their hold (a test hook) on more files than there are
// threads must not keep another file's close waiting: it ends at once with
// its datagrams written, and each held file's blocks are written when it
// closes. A hold far beyond any run is a long hold, not one that wraps round
// the clock (undefined) into none.
TEST_F(MessageDumperTest, AHeldGzipFileNeverKeepsAnotherFilesCloseWaiting) {
  constexpr unsigned kHeldFiles = 5;     // more than the writer threads (at most 4)
  constexpr unsigned kPerHeldFile = 18;  // one full block handed on, one begun
  for (const char* hold : {"30000", "99999999999999999999999"}) {
    SCOPED_TRACE(hold);
    const TempDir dir;
    ::setenv("TIDEWATCH_TEST_HOLD_COMPRESSORS_MS", hold, 1);
    std::vector<std::unique_ptr<MessageDumper>> held;
    for (unsigned f = 0; f < kHeldFiles; ++f) {
      held.push_back(std::make_unique<MessageDumper>((dir / ("held" + std::to_string(f))).string(), true, false,
                                                     logger_));
    }
    MessageDumper closing((dir / "closing").string(), true, false, logger_);
    ::unsetenv("TIDEWATCH_TEST_HOLD_COMPRESSORS_MS");  // read when each file was opened
    std::vector<std::string> sent;
    for (unsigned i = 0; i < kPerHeldFile; ++i) sent.push_back(Packet(60000, i));
    for (auto& dumper : held) {
      for (const std::string& p : sent) dumper->OnMessage(p.data(), p.size());
    }
    const std::string mine = Packet(1000, 99);
    closing.OnMessage(mine.data(), mine.size());
    const auto start = std::chrono::steady_clock::now();
    closing.Close();
    const auto took = std::chrono::steady_clock::now() - start;
    // Compressing 1000 bytes; the hold it must not wait for is 30 s or more.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(Inflated(ReadFile(dir / "closing.gz")), mine);
    for (unsigned f = 0; f < kHeldFiles; ++f) {
      const auto file = dir / ("held" + std::to_string(f) + ".gz");
      EXPECT_EQ(std::filesystem::file_size(file), 0u) << "held, nothing written before the close";
      held[f]->Close();
      EXPECT_EQ(held[f]->NotRecorded(), 0u);
      EXPECT_TRUE(Inflated(ReadFile(file)) == Concat(sent)) << file;
    }
  }
  EXPECT_EQ(log_.str(), "");
}

TEST_F(MessageDumperTest, AFileThatCannotBeCreatedIsAnError) {
  for (bool gzip : {false, true}) {
    const std::string stem = (dir_ / "missing" / "conn").string();
    try {
      MessageDumper dumper(stem, gzip, false, logger_);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Can't open file:" + stem + (gzip ? ".gz" : ".dump"));
    }
  }
}

// A full disk: the failure is logged once, not per datagram, and marks the
// run as failed; a small record that fails only when the file is closed (the
// rest of the buffer, the gzip trailer) does too.
TEST_F(MessageDumperTest, AWriteFailureIsLoggedOnceAndFailsTheRun) {
  for (bool gzip : {false, true}) {
    for (size_t size : {size_t{60000}, size_t{20}}) {
      SCOPED_TRACE(std::string(gzip ? "gzip " : "plain ") + std::to_string(size));
      const auto link = dir_ / (gzip ? "full.gz" : "full.dump");
      std::filesystem::create_symlink("/dev/full", link);
      const auto writeFailure = std::make_shared<utils::WriteFailureFlag>();
      testing::internal::CaptureStderr();
      {
        MessageDumper dumper((dir_ / "full").string(), gzip, false, logger_, writeFailure);
        for (unsigned i = 0; i < 40; ++i) {
          const std::string packet = Packet(size, i);
          dumper.OnMessage(packet.data(), packet.size());
        }
      }
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(err, "MessageDumper ERROR can't write file: " + (dir_ / "full").string() +
                         (gzip ? ".gz" : ".dump") + "\n");
      EXPECT_TRUE(writeFailure->IsSet());
      std::filesystem::remove(link);
    }
  }
}

TEST_F(MessageDumperTest, ARecordThatReachesItsFileLeavesTheRunUnfailed) {
  for (bool gzip : {false, true}) {
    const auto writeFailure = std::make_shared<utils::WriteFailureFlag>();
    {
      MessageDumper dumper((dir_ / "ok").string(), gzip, false, logger_, writeFailure);
      const std::string packet = Packet(100);
      dumper.OnMessage(packet.data(), packet.size());
    }
    EXPECT_FALSE(writeFailure->IsSet()) << gzip;
  }
}

}  // namespace
