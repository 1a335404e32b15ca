// `tidewatch decode --file` end to end: the program on recorded files of each
// kind, the files it writes and what it tells the user.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "support/decoded_text.h"
#include "support/json_check.h"
#include "support/loopback.h"
#include "support/pcap_builder.h"

namespace {

using namespace std::chrono_literals;
using testsupport::JsonFile;
using testsupport::ReadFile;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::TidewatchBinary;

std::string Str(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }
testsupport::Bytes B(const std::vector<char>& v) { return testsupport::Bytes(v.begin(), v.end()); }

std::string ValidJson(const std::filesystem::path& file) {
  const std::string text = ReadFile(file);
  EXPECT_EQ(testsupport::JsonError(text), std::nullopt) << file;
  return text;
}

testsupport::RunResult Decode(const std::vector<std::string>& options) {
  std::vector<std::string> args = {TidewatchBinary(), "decode"};
  args.insert(args.end(), options.begin(), options.end());
  return RunProgram(args);
}

TEST(FileDecodeTest, RawDumps) {
  TempDir dir;
  const auto a = testsupport::OrderUpdatePacket(), b = testsupport::HeartbeatPacket(2);
  const auto plain = dir / "feed.dump";
  testsupport::WriteFile(plain, Str(a.bytes) + Str(b.bytes));
  auto r = Decode({"--file", plain.string(), "--bin_dump"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ValidJson(dir / "feed.dump.txt"), JsonFile({a.text, b.text}));
  EXPECT_EQ(r.out.rfind("Output file: " + plain.string() + ".txt\n", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");

  const auto stamped = dir / "stamped.dump";
  uint64_t ts[2] = {123456789, 123456999};
  std::string bytes;
  bytes.append(reinterpret_cast<const char*>(&ts[0]), 8).append(Str(a.bytes));
  bytes.append(reinterpret_cast<const char*>(&ts[1]), 8).append(Str(b.bytes));
  testsupport::WriteFile(stamped, bytes);
  r = Decode({"--file", stamped.string(), "--bin_dump", "--with_timestamp_preamble", "--out", "ignored"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ValidJson(dir / "stamped.dump.txt"),
            JsonFile({"{\"ts\": 123456789}, " + a.text, "{\"ts\": 123456999}, " + b.text}));
  EXPECT_FALSE(std::filesystem::exists(dir / "ignored.json"));
}

TEST(FileDecodeTest, PcapCaptures) {
  TempDir dir;
  const auto a = testsupport::OrderUpdatePacket();
  const auto capture = dir / "cap.pcap";
  testsupport::WriteFile(capture, testsupport::PcapBuilder({true, false, 1}).Udp(2, 7, B(a.bytes)).bytes());

  auto r = Decode({"--file", capture.string(), "--pcap_dump"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ValidJson(dir / "cap.pcap.json"), JsonFile({a.text}));
  EXPECT_EQ(r.out.rfind("Output file: " + capture.string() + ".json\n", 0), 0u) << r.out;

  const auto out = dir / "elsewhere" / "decoded";
  std::filesystem::create_directories(out.parent_path());
  r = Decode({"--file", capture.string(), "--pcap_dump", "--out", out.string(), "--format", "ts-json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ValidJson(out.string() + ".json"),
            JsonFile({"{\"ts\": 2000000007, \"ip_src\": \"10.1.2.3\", \"ip_dst\": \"239.0.0.1\", \"port_src\": 5000, "
                      "\"port_dst\": 20000}, " +
                      a.text}));
}

TEST(FileDecodeTest, StatisticsLinesAccompanyTheDecode) {
  TempDir dir;
  const auto plain = dir / "feed.dump";
  testsupport::WriteFile(plain, Str(testsupport::HeartbeatPacket(1).bytes));
  const auto r = Decode({"--file", plain.string(), "--bin_dump"});
  EXPECT_NE(r.out.find("\nFormat: local time: packets count, speed (packets/second), max. burst (packets per 100 "
                       "ms), avg. net delay (ms), avg. gate delay (ms)\n"),
            std::string::npos)
      << r.out;
}

TEST(FileDecodeTest, WithRecoveryThereIsNoWorkerToWaitFor) {
  TempDir dir;
  const auto plain = dir / "feed.dump";
  testsupport::WriteFile(plain, Str(testsupport::HeartbeatPacket(1).bytes));
  const auto r = Decode({"--file", plain.string(), "--bin_dump", "--recovery"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto wait = r.out.find("Wait recovery finish...\n");
  ASSERT_NE(wait, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Recovery finished\n", wait), std::string::npos) << r.out;
}

TEST(FileDecodeTest, InputsThatCannotBeRead) {
  TempDir dir;
  const auto missing = dir / "missing.dump";
  auto r = Decode({"--file", missing.string(), "--bin_dump"});
  EXPECT_EQ(r.err, "std::exception: Can't open file: " + missing.string() + "\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "missing.dump.txt"));
  EXPECT_EQ(ReadFile(dir / "missing.dump.txt"), "");

  const auto notPcap = dir / "short.pcap";
  testsupport::WriteFile(notPcap, std::string(23, 'x'));
  r = Decode({"--file", notPcap.string(), "--pcap_dump"});
  EXPECT_EQ(r.err, "Invalid pcap file: no header.\nstd::exception: Can't open pcap file.\n");
}

TEST(FileDecodeTest, DecodingErrorKeepsWhatWasDecoded) {
  TempDir dir;
  const auto a = testsupport::HeartbeatPacket(1);
  const auto plain = dir / "feed.dump";
  testsupport::WriteFile(plain, Str(a.bytes) + Str(testsupport::UnprintablePacket()) + Str(a.bytes));
  const auto r = Decode({"--file", plain.string(), "--bin_dump"});
  EXPECT_EQ(r.err, "std::exception: unknown value for enum MDUpdateAction [E103]\n");
  EXPECT_EQ(ValidJson(dir / "feed.dump.txt"), JsonFile({a.text}));
}

// A full disk: one Error line naming the file, and a failure status rather
// than success over a cut file.
TEST(FileDecodeTest, FailedWriteEndsWithFailureStatus) {
  TempDir dir;
  const auto plain = dir / "feed.dump";
  std::string bytes;
  for (uint32_t i = 0; i < 5000; ++i) bytes += Str(testsupport::HeartbeatPacket(i).bytes);
  testsupport::WriteFile(plain, bytes);
  std::filesystem::create_symlink("/dev/full", dir / "feed.dump.txt");
  const auto r = Decode({"--file", plain.string(), "--bin_dump"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Can't write file: " + plain.string() + ".txt: No space left on device\n");
}

// The reader of a pipe goes away: the same Error line and status, not a silent death.
TEST(FileDecodeTest, ClosedPipeEndsWithFailureStatus) {
  TempDir dir;
  const auto plain = dir / "feed.dump";
  std::string bytes;
  for (uint32_t i = 0; i < 5000; ++i) bytes += Str(testsupport::HeartbeatPacket(i).bytes);
  testsupport::WriteFile(plain, bytes);
  const auto fifo = dir / "feed.dump.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testsupport::ChildProcess child({TidewatchBinary(), "decode", "--file", plain.string(), "--bin_dump"});
  // Not blocking, so a program that never opens its output cannot hang the test.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  char some[16];
  EXPECT_TRUE(testsupport::WaitFor([&] { return ::read(reader, some, sizeof some) > 0; }, 10s));
  ::close(reader);
  const auto status = child.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(child.Stderr(), "Can't write file: " + plain.string() + ".txt: Broken pipe\n");
}

TEST(FileDecodeTest, SampleCaptureInTheTree) {
  TempDir dir;
  const std::string sample = std::string(TIDEWATCH_SOURCE_DIR) + "/samples/velta_sample.pcap";
  const auto r = Decode({"--file", sample, "--pcap_dump", "--out", (dir / "s").string(), "--format", "ts-json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string text = ValidJson(dir / "s.json");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

}  // namespace
