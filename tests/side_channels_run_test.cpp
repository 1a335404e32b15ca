// The real program with its side channels stalled or failing: standard error
// into a pipe nobody reads, standard output whose reader is gone, a file-size
// limit, a log file on a full device, a configuration FIFO nobody writes. The
// network and decoding threads never wait for a log stream, a stop ends the
// run in its usual time, and whatever failed is reported with status 1 while
// every output stays whole.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/decoded_text.h"
#include "support/feed_config.h"
#include "support/gunzip.h"
#include "support/json_check.h"
#include "support/loopback.h"
#include "support/pcap_builder.h"
#include "support/velta_packet_builder.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using velta_test::PacketBuilder;

// A pipe whose ends close with it; the child never inherits them unless asked.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  // What the pipe holds now, without waiting.
  std::string Drain() const {
    std::string bytes;
    ::fcntl(read, F_SETFL, O_NONBLOCK);
    char chunk[4096];
    for (ssize_t n; (n = ::read(read, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(n));
    return bytes;
  }
};

bool HasLine(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (l == line) return true;
  }
  return false;
}

size_t PacketLines(const std::string& text) {
  return text.empty() ? 0 : 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string Concat(const std::vector<std::string>& packets) {
  std::string all;
  for (const auto& p : packets) all += p;
  return all;
}

// A framed packet of `size` bytes that does not compress: a packet header
// (sequence number, then the size it states) and random bytes after it; the
// dumper looks at nothing else.
std::string IncompressiblePacket(uint32_t seq, uint16_t size, std::mt19937_64& random) {
  std::string bytes(size, '\0');
  std::memcpy(bytes.data(), &seq, sizeof seq);
  std::memcpy(bytes.data() + 4, &size, sizeof size);
  for (size_t i = 16; i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
  return bytes;
}

// Standard streams closed from the start (`<&- >&- 2>&-`), all three or one:
// each is what a shell line or a supervisor may hand the program.
struct Closure {
  const char* what;
  ChildSetup setup;
};
const Closure kClosures[] = {
    {"all three closed", {.stdoutFd = kClosedStream, .stderrFd = kClosedStream, .stdinClosed = true}},
    {"standard output closed", {.stdoutFd = kClosedStream}},
    {"standard error closed", {.stderrFd = kClosedStream}},
};

class SideChannels : public ::testing::Test {
 protected:
  SideChannels() {
    connection_ = {"Incremental", "A", "UDP/IP", "", UniqueMulticastGroup(), FreeUdpPort()};
    WriteFeedConfig(config_, {{"ORDERS", "MKT", "20", {connection_}}});
  }

  std::vector<std::string> Args(const std::string& mode, const std::vector<std::string>& extra = {},
                                const std::string& delay = "100000") const {
    std::vector<std::string> args = {TidewatchBinary(), mode,         "--config",         config_.string(),
                                     "--dump_path",     dump_.string(), "--listen_address", "127.0.0.1",
                                     "--receive_buf_size", "4194304", "--delay",         delay};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // The connection's output file once the sensor has made it (its socket has
  // joined by then); empty when it never came.
  fs::path WaitForOutput(const std::string& suffix) const {
    fs::path found;
    WaitFor([&] {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(dump_, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (it->path().filename() == ConnectionName(connection_) + suffix) found = it->path();
      }
      return !found.empty();
    }, 10s);
    return found;
  }

  // Sends the packets paced, so that the socket's buffer never overflows.
  void Send(const std::vector<std::string>& datagrams) const {
    MulticastSender sender(connection_.ip, connection_.port);
    for (size_t i = 0; i < datagrams.size(); ++i) {
      sender.Send(datagrams[i]);
      if (i % 20 == 19) std::this_thread::sleep_for(1ms);
    }
  }

  static std::vector<std::string> BookPackets(size_t n) {
    std::vector<std::string> packets;
    for (uint32_t seq = 1; seq <= n; ++seq) {
      packets.push_back(PacketBuilder::Incremental(seq, 1700000000000000000ull + seq)
                            .OrderUpdate({.entryId = seq, .price = 100000 + seq})
                            .BuildString());
    }
    return packets;
  }

  TempDir dir_;
  fs::path config_ = dir_ / "configuration.xml";
  fs::path dump_ = dir_ / "dump";
  FeedConnection connection_;
};

// Standard error is a pipe nobody reads, and each stray datagram among the
// valid packets makes an Error line (the dumper's on the network thread, the
// decoder's on the decoding thread): far more than the pipe holds. Every valid
// packet is still recorded, and SIGTERM ends the run at once, status 0.
TEST_F(SideChannels, AStalledStandardErrorHoldsUpNeitherReceptionNorTheStop) {
  struct Case {
    std::string mode, suffix, errorLine;
  } cases[] = {{"dump", ".dump", "MessageDumper ERROR "}, {"decode", ".txt", "SbeDecoder ERROR "}};
  // 2,000 datagrams: the socket's 4 MiB buffer holds them all, so only a
  // network thread that stopped taking them could lose any.
  const std::vector<std::string> packets = BookPackets(1000);
  std::vector<std::string> datagrams;
  for (const auto& p : packets) {
    datagrams.push_back("x");  // not a packet: a run of one, one Error line
    datagrams.push_back(p);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove_all(dump_);
    Pipe stderrPipe;
    ::fcntl(stderrPipe.write, F_SETPIPE_SZ, 4096);  // one page: filled by a few dozen lines
    ChildProcess program(Args(c.mode), dir_.path(), {.stderrFd = stderrPipe.write, .fileSizeLimit = {}});
    stderrPipe.CloseWrite();
    const fs::path output = WaitForOutput(c.suffix);
    ASSERT_FALSE(output.empty()) << program.Stdout();
    Send(datagrams);
    // A machine so busy (a sanitizer build under a parallel suite) that the
    // kernel dropped some before the network thread could take them: those
    // were never the program's to record.
    const auto expected = [&] {
      const std::size_t drops = KernelDropsOnUdpPort(connection_.port);
      return packets.size() - std::min(drops, packets.size());
    };
    if (c.mode == "decode") {
      EXPECT_TRUE(WaitFor([&] { return PacketLines(ReadFile(output)) >= expected(); }, 10s));
    } else {
      // Taken by the program (the dump holds its block until the stop).
      EXPECT_TRUE(WaitUntilTakenFromUdpPort(connection_.port));
    }
    // Some of the first lines are in the pipe; the thousand others cannot be.
    // (Waited for: on a machine busy enough that the kernel dropped datagrams,
    // the packets expected may all be in before the first Error line is.)
    int held = 0;
    EXPECT_TRUE(WaitFor([&] {
      ::ioctl(stderrPipe.read, FIONREAD, &held);
      return held > 0;
    }, 10s));
    EXPECT_LE(held, 4096);

    const std::size_t least = expected();
    const auto start = std::chrono::steady_clock::now();
    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(5s), 0) << "the stop waited for standard error";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(HasLine(program.Stdout(), "Stopped")) << program.Stdout();
    // What standard error took is whole lines, in order from the first.
    const std::string err = stderrPipe.Drain();
    EXPECT_EQ(err.rfind(c.errorLine, 0), 0u) << err.substr(0, 200);

    const std::string recorded = ReadFile(output);
    if (c.mode == "dump" && least == packets.size()) {
      EXPECT_EQ(recorded, Concat(packets));
    } else if (c.mode == "dump") {
      EXPECT_LE(recorded.size(), Concat(packets).size());
    } else {
      EXPECT_GE(PacketLines(recorded), least);
      EXPECT_LE(PacketLines(recorded), packets.size());
      EXPECT_TRUE(IsValidJson(recorded));
    }
  }
}

// A live gzip dump whose standard output is a pipe whose reader has gone
// (`| head`): the statistics lines fail with EPIPE and are dropped without a
// word, the run goes on, and a later stop finishes the file, which inflates to
// every datagram. A reader that went away fails nobody's run.
TEST_F(SideChannels, AClosedStandardOutputDoesNotStopALiveRun) {
  Pipe stdoutPipe;
  stdoutPipe.CloseRead();
  // A statistics line every 100 ms.
  ChildProcess program(Args("dump", {"--with_gzip"}, "100"), dir_.path(), {.stdoutFd = stdoutPipe.write, .stderrFd = -1, .fileSizeLimit = {}});
  stdoutPipe.CloseWrite();
  const fs::path output = WaitForOutput(".gz");
  ASSERT_FALSE(output.empty()) << program.Stderr();
  std::this_thread::sleep_for(300ms);  // statistics lines written into the closed pipe
  ASSERT_TRUE(program.Running());
  const std::vector<std::string> packets = BookPackets(500);
  Send(packets);
  ASSERT_TRUE(WaitUntilTakenFromUdpPort(connection_.port));
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(10s), 0) << program.Stderr();
  EXPECT_EQ(program.Stderr(), "");
  const Gunzipped inflated = Gunzip(ReadFile(output));
  EXPECT_TRUE(inflated.complete);
  EXPECT_EQ(inflated.bytes, Concat(packets));
}

// A file-size limit (ulimit -f) that the outputs outgrow: the program is not
// killed (SIGXFSZ), the write fails, one Error line says so, the status is 1,
// and the output is cut back to what was written whole: a recorded-file
// decode's JSON array is closed after its last whole line, a live gzip dump
// ends with its last whole member and inflates.
TEST_F(SideChannels, AFileSizeLimitLeavesWholeOutputsAndFails) {
  // A recorded dump whose decode is about 1.3 MB of JSON.
  const fs::path recorded = dir_ / "many.dump";
  WriteFile(recorded, Concat(BookPackets(4000)));
  const auto decode = RunProgram({TidewatchBinary(), "decode", "--file", recorded.string(), "--bin_dump"}, 20s,
                                 dir_.path());
  ASSERT_EQ(decode.status, 0) << decode.err;
  const std::string whole = ReadFile(recorded.string() + ".txt");
  ASSERT_GT(whole.size(), 1000000u);
  fs::remove(recorded.string() + ".txt");
  {
    SCOPED_TRACE("recorded-file decode");
    ChildProcess program({TidewatchBinary(), "decode", "--file", recorded.string(), "--bin_dump"}, dir_.path(),
                         {.fileSizeLimit = 600000});
    ASSERT_EQ(program.Wait(20s), 1) << program.Stderr();
    EXPECT_EQ(program.Stderr(), "Can't write file: " + recorded.string() + ".txt: File too large\n");
    const std::string cut = ReadFile(recorded.string() + ".txt");
    EXPECT_TRUE(IsValidJson(cut)) << cut.substr(cut.size() - std::min<size_t>(cut.size(), 200));
    ASSERT_GT(cut.size(), 2u);
    EXPECT_LE(cut.size(), 600000u);
    // The lines written whole, then the array's end.
    EXPECT_EQ(whole.compare(0, cut.size() - 1, cut, 0, cut.size() - 1), 0);
    EXPECT_EQ(whole[cut.size() - 1], ',');
    EXPECT_EQ(cut.back(), ']');
  }
  {
    SCOPED_TRACE("live gzip dump");
    ChildProcess program(Args("dump", {"--with_gzip"}), dir_.path(), {.fileSizeLimit = 65536});
    const fs::path output = WaitForOutput(".gz");
    ASSERT_FALSE(output.empty()) << program.Stderr();
    std::mt19937_64 random(3);
    std::vector<std::string> first, second;
    for (uint32_t seq = 1; seq <= 10; ++seq) first.push_back(IncompressiblePacket(seq, 1400, random));
    for (uint32_t seq = 11; seq <= 210; ++seq) second.push_back(IncompressiblePacket(seq, 1400, random));
    Send(first);
    const std::size_t firstBlock = Concat(first).size();
    // A block held over a second goes to be written at the next datagram:
    // the first member, well below the limit.
    std::this_thread::sleep_for(1200ms);
    Send({second.front()});
    first.push_back(second.front());
    second.erase(second.begin());
    ASSERT_TRUE(WaitFor([&] { return fs::file_size(output) > 0; })) << program.Stderr();
    Send(second);  // 280 KB that do not compress: the last member does not fit
    ASSERT_TRUE(WaitUntilTakenFromUdpPort(connection_.port));
    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(10s), 1) << program.Stderr();
    EXPECT_TRUE(HasLine(program.Stdout(), "Stopped")) << program.Stdout();
    EXPECT_EQ(program.Stderr(), "MessageDumper ERROR can't write file: " + output.string() + "\n");
    // The members written whole are kept: the first one at least, never the
    // last. (On a busy machine the timer may hand a block on a little before
    // or after a datagram, or in the middle of the 280 KB, which are then
    // written in part as a member of their own.)
    const Gunzipped inflated = Gunzip(ReadFile(output));
    EXPECT_TRUE(inflated.complete);
    const std::string sent = Concat(first) + Concat(second);
    EXPECT_GE(inflated.bytes.size(), firstBlock);
    EXPECT_LT(inflated.bytes.size(), sent.size());
    EXPECT_EQ(inflated.bytes.size() % 1400, 0u) << "not whole packets";
    EXPECT_EQ(sent.compare(0, inflated.bytes.size(), inflated.bytes), 0) << "not the packets sent, in order";
  }
}

// A log file on a full device: its first failed write gives one Error line on
// standard error, and the run ends with status 1 however it ends.
TEST_F(SideChannels, ALogFileThatCannotBeWrittenFailsTheRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const std::string line = "Can't write log file /dev/full: No space left on device\n";
  {
    SCOPED_TRACE("recorded-file decode");
    const fs::path sample = fs::path(TIDEWATCH_SOURCE_DIR) / "samples" / "velta_sample.pcap";
    const auto r = RunProgram({TidewatchBinary(), "decode", "--file", sample.string(), "--pcap_dump", "--out",
                               (dir_ / "sample").string(), "--log_file", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, line);
    EXPECT_TRUE(IsValidJson(ReadFile(dir_ / "sample.json")));
  }
  {
    SCOPED_TRACE("live decode");
    ChildProcess program(Args("decode", {"--log_file", "/dev/full"}), dir_.path());
    ASSERT_FALSE(WaitForOutput(".txt").empty()) << program.Stderr();
    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(10s), 1) << program.Stderr();
    EXPECT_EQ(program.Stderr(), line);
    EXPECT_EQ(program.Stdout(), "Try to stop...\nStopped\n");
  }
}

// A configuration file that is a FIFO nobody writes: the program waits for
// it, and a stop request ends the wait like any stop (on the sensor's road and
// the scheduler's), with nothing made on disk.
TEST_F(SideChannels, AStopEndsTheWaitForAConfigurationFifo) {
  const fs::path fifo = dir_ / "cfg.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> roads[] = {{"decode"}, {"dump", "--with_gzip"}, {"decode", "--restart_time", "03:00:00"}};
  for (const auto& road : roads) {
    SCOPED_TRACE(road.back());
    std::vector<std::string> args = {TidewatchBinary(), road[0], "-c", fifo.string(), "--dump_path", dump_.string()};
    args.insert(args.end(), road.begin() + 1, road.end());
    ChildProcess program(args, dir_.path());
    // Stopped once it waits on the FIFO: a signal that came before the program
    // had set its signals up would end it as the default action does.
    const bool waiting = WaitFor([&] {
      std::error_code ec;
      for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(program.Pid()) + "/fd", ec)) {
        if (fs::read_symlink(fd.path(), ec) == fifo) return true;
      }
      return false;
    }, 10s);
    ASSERT_TRUE(waiting && program.Running()) << program.Stderr();
    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(5s), 0) << program.Stderr();
    EXPECT_EQ(program.Stdout(), "Try to stop...\nStopped\n");
    EXPECT_EQ(program.Stderr(), "");
    EXPECT_FALSE(fs::exists(dump_));
  }
}

// A configuration given through a pipe (-c <(...)) is read once its writer
// has sent it, and the run goes on as with a file.
TEST_F(SideChannels, AConfigurationFromAPipeIsRead) {
  Pipe config;
  ::fcntl(config.read, F_SETFD, 0);  // the child inherits the reading end
  std::vector<std::string> args = Args("decode");
  args[3] = "/dev/fd/" + std::to_string(config.read);
  ChildProcess program(args, dir_.path());
  config.CloseRead();
  std::this_thread::sleep_for(100ms);
  const std::string xml = ReadFile(config_);
  ASSERT_EQ(::write(config.write, xml.data(), xml.size()), static_cast<ssize_t>(xml.size()));
  config.CloseWrite();
  const fs::path output = WaitForOutput(".txt");
  ASSERT_FALSE(output.empty()) << program.Stderr();
  const std::vector<std::string> packets = BookPackets(3);
  Send(packets);
  EXPECT_TRUE(WaitFor([&] { return PacketLines(ReadFile(output)) == packets.size(); }));
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(10s), 0) << program.Stderr();
}

// Standard error and a FIFO log file, each a 4 KiB pipe read slowly (512
// bytes every 20 ms) with a backlog of Error lines at the stop: the end gives
// up on both together under one deadline, not one after the other, and what
// each took is whole lines.
TEST_F(SideChannels, SlowlyReadStreamsEndOnWholeLinesUnderOneDeadline) {
  const fs::path logFifo = dir_ / "log.fifo";
  ASSERT_EQ(::mkfifo(logFifo.c_str(), 0600), 0);
  // Open before the program, so that its open finds a reader.
  const int logRead = ::open(logFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(logRead, 0);
  ::fcntl(logRead, F_SETPIPE_SZ, 4096);
  Pipe stderrPipe;
  ::fcntl(stderrPipe.write, F_SETPIPE_SZ, 4096);
  ChildProcess program(Args("decode", {"--log_file", logFifo.string()}), dir_.path(),
                       {.stderrFd = stderrPipe.write, .fileSizeLimit = {}});
  stderrPipe.CloseWrite();
  // Reads until the program's end closes the stream.
  const auto slowReader = [](int fd, std::string& text) {
    return std::thread([fd, &text] {
      pollfd ready{fd, POLLIN, 0};
      char chunk[512];
      for (;;) {
        ::poll(&ready, 1, 1000);
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n > 0) text.append(chunk, static_cast<size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        std::this_thread::sleep_for(20ms);
      }
    });
  };
  std::string err, log;
  std::thread errReader = slowReader(stderrPipe.read, err);
  ASSERT_FALSE(WaitForOutput(".txt").empty()) << program.Stdout();
  std::thread logReader = slowReader(logRead, log);
  // Each stray datagram among valid packets makes one Error line on both
  // streams: far more than 3 s of reading at this pace takes.
  std::vector<std::string> datagrams;
  for (const auto& p : BookPackets(3000)) {
    datagrams.push_back("x");
    datagrams.push_back(p);
  }
  Send(datagrams);
  EXPECT_TRUE(WaitUntilTakenFromUdpPort(connection_.port));
  const auto start = std::chrono::steady_clock::now();
  program.Signal(SIGTERM);
  const auto status = program.Wait(15s);
  const auto took = std::chrono::steady_clock::now() - start;
  errReader.join();
  logReader.join();
  ::close(logRead);
  ASSERT_EQ(status, 0);
  // One deadline of 3 s; one after the other the two took over 6 s.
  EXPECT_LT(took, 5s);
  for (const auto& [name, text] : {std::pair{"standard error", err}, std::pair{"log file", log}}) {
    SCOPED_TRACE(name);
    ASSERT_GT(text.size(), 4096u);
    EXPECT_EQ(text.back(), '\n') << text.substr(text.size() - 100);
    // From the first Error line on (the log file opens with the run's Info
    // lines) every line is whole: every stray makes the same line, the lines
    // the stream could not take are counted whole, and the statistics thread
    // (late on a busy machine) writes its heading and a line of figures.
    const std::regex whole(
        R"(Log ERROR .*: \d+ lines? not written, the stream fell behind|Format: local time: .*avg\. gate delay \(ms\))"
        R"(|\d{4}-\w{3}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}: \d+, \d+, \d+, \d+\.\d{3}, \d+\.\d{3})");
    std::istringstream in(text);
    std::string errorLine;
    for (std::string line; std::getline(in, line);) {
      if (errorLine.empty() && line.rfind("SbeDecoder ERROR ", 0) == 0) errorLine = line;
      if (errorLine.empty()) continue;
      EXPECT_TRUE(line == errorLine || std::regex_match(line, whole)) << line;
    }
    EXPECT_FALSE(errorLine.empty());
  }
}

// A recorded-file decode started with its standard streams closed: the files
// it opens do not take their numbers, so its warning lines are dropped rather
// than written into the decoded file, which is the normal run's, and so is the
// status (0 for a capture with a foreign frame, 1 for one with a record whose
// lengths do not fit).
TEST_F(SideChannels, ARecordedFileDecodeWithItsStandardStreamsClosed) {
  const auto a = OrderUpdatePacket(), b = HeartbeatPacket(2);
  const Bytes payloadA(a.bytes.begin(), a.bytes.end()), payloadB(b.bytes.begin(), b.bytes.end());
  Bytes tooLong = Ipv4UdpPacket(payloadB);
  tooLong[25] = 0xff;  // a UDP length past the frame's end
  PcapBuilder foreignFrame, unfitting;
  foreignFrame.Record(1, 0, EthernetFrame(Bytes(28, 0), 0x0806)).Udp(2, 0, payloadA).Udp(3, 0, payloadB);
  unfitting.Udp(1, 0, payloadA).Record(2, 0, EthernetFrame(tooLong)).Udp(3, 0, payloadB);
  const fs::path input = dir_ / "cap.pcap", output = dir_ / "cap.pcap.json";
  const std::vector<std::string> args = {TidewatchBinary(), "decode", "--file", input.string(), "--pcap_dump"};
  for (const auto& [capture, status] : {std::pair{foreignFrame.bytes(), 0}, std::pair{unfitting.bytes(), 1}}) {
    SCOPED_TRACE(status);
    WriteFile(input, capture);
    const auto normal = RunProgram(args, 20s, dir_.path());
    ASSERT_EQ(normal.status, status) << normal.err;
    ASSERT_NE(normal.err, "");  // the warning the closed streams must not take
    const std::string decoded = ReadFile(output);
    ASSERT_TRUE(IsValidJson(decoded)) << decoded;
    for (const Closure& c : kClosures) {
      SCOPED_TRACE(c.what);
      fs::remove(output);
      ChildProcess program(args, dir_.path(), c.setup);
      EXPECT_EQ(program.Wait(20s), status) << program.Stderr();
      EXPECT_EQ(ReadFile(output), decoded);
    }
  }
}

// A live decode started with its standard streams closed, among its packets
// datagrams that make Error lines: those lines are dropped, the event loop and
// the outputs keep their descriptors, and a stop ends the run as a normal
// run's ends (status 0), with the same decoded file.
TEST_F(SideChannels, ALiveDecodeWithItsStandardStreamsClosed) {
  const std::vector<std::string> packets = BookPackets(40);
  std::vector<std::string> datagrams;
  for (const auto& p : packets) {
    datagrams.push_back("x");  // not a packet: one Error line
    datagrams.push_back(p);
  }
  // Statistics lines every 100 ms as well.
  const auto run = [&](const ChildSetup& setup) {
    fs::remove_all(dump_);
    ChildProcess program(Args("decode", {}, "100"), dir_.path(), setup);
    const fs::path output = WaitForOutput(".txt");
    EXPECT_FALSE(output.empty());
    if (output.empty()) return std::string();
    Send(datagrams);
    EXPECT_TRUE(WaitFor([&] { return PacketLines(ReadFile(output)) == packets.size(); }, 10s));
    std::this_thread::sleep_for(200ms);  // a few statistics lines more
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(10s), 0) << program.Stderr();
    return ReadFile(output);
  };
  const std::string normal = run({});
  ASSERT_EQ(PacketLines(normal), packets.size());
  ASSERT_TRUE(IsValidJson(normal));
  for (const Closure& c : kClosures) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.setup), normal);
  }
}

// A log file that is a FIFO nobody reads: the program waits for a reader, and
// a stop request ends the wait like any stop ("Stopped", status 0) with
// nothing made on disk. A reader that comes later gets the log as usual.
TEST_F(SideChannels, ALogFileFifoWithoutAReader) {
  const fs::path fifo = dir_ / "log.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    SCOPED_TRACE("stopped while it waits");
    ChildProcess program(Args("decode", {"--log_file", fifo.string()}), dir_.path());
    ASSERT_TRUE(WaitFor([&] { return StopSignalsBlocked(program.Pid()); }, 10s)) << program.Stderr();
    // Long enough to have reached the log file and made the outputs, had it
    // not waited there.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(program.Running()) << program.Stderr();
    EXPECT_FALSE(fs::exists(dump_));
    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(5s), 0) << "the stop did not end the wait for a reader";
    EXPECT_EQ(program.Stdout(), "Try to stop...\nStopped\n");
    EXPECT_EQ(program.Stderr(), "");
    EXPECT_FALSE(fs::exists(dump_));
  }
  {
    SCOPED_TRACE("a reader comes later");
    ChildProcess program(Args("decode", {"--log_file", fifo.string()}, "100"), dir_.path());
    ASSERT_TRUE(WaitFor([&] { return StopSignalsBlocked(program.Pid()); }, 10s)) << program.Stderr();
    std::this_thread::sleep_for(300ms);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string log;
    const auto readSome = [&] {
      char chunk[4096];
      for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) log.append(chunk, static_cast<size_t>(n));
    };
    const fs::path output = WaitForOutput(".txt");
    EXPECT_FALSE(output.empty()) << program.Stderr();
    // Statistics lines every 100 ms.
    EXPECT_TRUE(WaitFor([&] {
      readSome();
      return std::count(log.begin(), log.end(), '\n') >= 2;
    }, 10s)) << log;
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(10s), 0) << program.Stderr();
    readSome();
    ::close(reader);
    EXPECT_EQ(program.Stdout(), "Try to stop...\nStopped\n");
    EXPECT_EQ(program.Stderr(), "");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
  }
}

// A recorded-file decode whose output is a FIFO. Its open waits for a reader
// as a log FIFO's does, and a stop (SIGTERM or SIGQUIT) ends the wait with
// nothing decoded. A reader that reads gets what a regular file would hold. A
// reader that holds the FIFO open and never reads cannot hold a stop up: what
// it has not taken by the streams' end deadline (3 s) is given up, one Error
// line says how much, and the status is 1.
TEST_F(SideChannels, ARecordedFileDecodeIntoAFifo) {
  PcapBuilder capture;  // far more JSON than a pipe holds
  uint32_t second = 1;
  for (const auto& p : BookPackets(6000)) capture.Udp(second++, 0, Bytes(p.begin(), p.end()));
  const fs::path input = dir_ / "cap.pcap", fifo = dir_ / "o.json";
  WriteFile(input, capture.bytes());
  const auto decode = [&](const std::string& out) {
    return std::vector<std::string>{TidewatchBinary(), "decode", "--file", input.string(), "--pcap_dump", "--out",
                                    (dir_ / out).string()};
  };
  const auto asFile = RunProgram(decode("f"), 60s, dir_.path());
  ASSERT_EQ(asFile.status, 0) << asFile.err;
  const std::string whole = ReadFile(dir_ / "f.json");
  ASSERT_GT(whole.size(), size_t{1} << 20);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const int stop : {SIGTERM, SIGQUIT}) {
    SCOPED_TRACE("no reader, stopped by signal " + std::to_string(stop));
    ChildProcess program(decode("o"), dir_.path());
    ASSERT_TRUE(WaitFor([&] { return StopSignalsBlocked(program.Pid()); }, 10s)) << program.Stderr();
    std::this_thread::sleep_for(300ms);  // long enough to have decoded it, had it not waited
    ASSERT_TRUE(program.Running()) << program.Stderr();
    program.Signal(stop);
    ASSERT_EQ(program.Wait(5s), 0) << "the stop did not end the wait for a reader";
    EXPECT_EQ(program.Stdout(), "Try to stop...\nStopped\n");
    EXPECT_EQ(program.Stderr(), "");
  }
  // Open before the program, so that its open finds a reader.
  const auto openReader = [&] { return ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); };
  const auto readAll = [](int fd, std::string& text) {
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  };
  {
    SCOPED_TRACE("a reader that reads");
    const int reader = openReader();
    ASSERT_GE(reader, 0);
    ChildProcess program(decode("o"), dir_.path());
    std::string read;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (program.Running() && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{reader, POLLIN, 0};
      ::poll(&ready, 1, 100);
      readAll(reader, read);
    }
    EXPECT_EQ(program.Wait(5s), 0) << program.Stderr();
    readAll(reader, read);
    ::close(reader);
    EXPECT_EQ(read, whole);
    EXPECT_EQ(program.Stderr(), "");
  }
  {
    SCOPED_TRACE("a reader that never reads");
    const int reader = openReader();
    ASSERT_GE(reader, 0);
    ChildProcess program(decode("o"), dir_.path());
    // The pipe fills (written in pieces of whole lines, its pages hold less
    // than 64 KiB), and the program waits for its reader.
    ASSERT_TRUE(WaitFor([&] {
      int held = 0;
      ::ioctl(reader, FIONREAD, &held);
      return held > 32768;
    }, 20s)) << program.Stderr();
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(program.Running()) << program.Stderr();
    const auto start = std::chrono::steady_clock::now();
    program.Signal(SIGTERM);
    const auto status = program.Wait(10s);
    const auto took = std::chrono::steady_clock::now() - start;
    std::string taken;
    readAll(reader, taken);
    ::close(reader);
    ASSERT_TRUE(status.has_value()) << "the stop waited for the reader";
    EXPECT_EQ(*status, 1);
    // The streams' end deadline, and a second at most besides.
    EXPECT_LT(took, 4s);
    EXPECT_NE(program.Stdout().find("Try to stop...\n"), std::string::npos) << program.Stdout();
    std::smatch line;
    const std::string err = program.Stderr();
    ASSERT_TRUE(std::regex_match(err, line, std::regex("Can't write file: " + fifo.string() +
                                                       R"(: (\d+) bytes not written, the reader did not take them )"
                                                       R"(by the end of the stop\n)")))
        << err;
    const size_t notWritten = std::stoull(line[1]);
    // What it took is whole lines of the decode; what it did not is counted,
    // up to what the decode made before the stop ended it.
    ASSERT_GT(taken.size(), 0u);
    EXPECT_EQ(whole.compare(0, taken.size(), taken), 0);
    EXPECT_EQ(taken.back(), '\n');
    EXPECT_GT(notWritten, 0u);
    EXPECT_LE(taken.size() + notWritten, whole.size());
  }
}

}  // namespace
