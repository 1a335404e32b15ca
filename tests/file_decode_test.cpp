// `tidewatch decode --file` end to end: the program on recorded files of each
// kind, the files it writes and what it tells the user.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <stop_token>

#include "feedhound.h"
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
using testsupport::Bytes;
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
  // A decode of a file joins nothing and binds nothing: IPv6 addresses, which
  // the live joins would refuse, are taken as they stand.
  std::filesystem::remove(dir / "feed.dump.txt");
  r = Decode({"--file", plain.string(), "--bin_dump", "--bind_address", "::", "--listen_address", "::1",
              "--src_address", "::1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ValidJson(dir / "feed.dump.txt"), JsonFile({a.text, b.text}));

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

// A stop request ends a decode that would never end by itself, also one that
// waits for input: the output is closed as valid JSON and the status is 0.
TEST(FileDecodeTest, StopRequestEndsTheDecode) {
  TempDir dir;
  const auto a = testsupport::OrderUpdatePacket(), b = testsupport::HeartbeatPacket(2);
  const auto zero = dir / "zero.dump";
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto fifo = dir / "feed.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto silent = dir / "silent.fifo";  // no writer ever comes
  ASSERT_EQ(::mkfifo(silent.c_str(), 0600), 0);

  struct Case {
    const char* what;
    std::filesystem::path input;
    std::vector<std::string> printed;
    int signal;
  };
  const std::vector<Case> cases = {
      {"/dev/zero", zero, {}, SIGTERM},
      {"a FIFO whose writer went idle", fifo, {a.text, b.text}, SIGTERM},
      {"a FIFO with no writer", silent, {}, SIGQUIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ChildProcess child(
        {TidewatchBinary(), "decode", "--file", c.input.string(), "--bin_dump", "--delay", "100"});
    int writer = -1;
    if (!c.printed.empty()) {
      // Opens once the program has opened its end; the records fit the pipe.
      writer = ::open(c.input.c_str(), O_WRONLY);
      ASSERT_GE(writer, 0);
      const std::string records = Str(a.bytes) + Str(b.bytes);
      ASSERT_EQ(::write(writer, records.data(), records.size()), static_cast<ssize_t>(records.size()));
    }
    // Running, its stop handling in place, and every record written counted.
    const std::string counted = ": " + std::to_string(c.printed.size()) + ", ";
    ASSERT_TRUE(testsupport::WaitFor([&] {
      const std::string out = child.Stdout();
      const auto header = out.find("Format: ");
      return header != std::string::npos && out.find(counted, header) != std::string::npos;
    })) << child.Stdout();
    child.Signal(c.signal);
    const auto status = child.Wait(2s);
    if (writer >= 0) ::close(writer);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << child.Stderr();
    EXPECT_NE(child.Stdout().find("Try to stop...\n"), std::string::npos);
    const auto output = c.input.string() + ".txt";
    EXPECT_EQ(ReadFile(output), c.printed.empty() ? "" : JsonFile(c.printed));
    if (!c.printed.empty()) ValidJson(output);
  }
}

// The stop source a sensor runs under reaches its recorded-file decoder: a
// stop requested before the run decodes nothing, of either kind of file.
TEST(FileDecodeTest, StopRequestedBeforeTheRunDecodesNothing) {
  TempDir dir;
  const auto a = testsupport::OrderUpdatePacket();
  const auto dump = dir / "feed.dump", capture = dir / "cap.pcap";
  testsupport::WriteFile(dump, Str(a.bytes));
  testsupport::WriteFile(capture, testsupport::PcapBuilder().Udp(2, 7, B(a.bytes)).bytes());
  for (bool pcap : {false, true}) {
    SCOPED_TRACE(pcap ? "pcap capture" : "raw dump");
    FeedhoundConfig config;
    config.sensor_flags_.from_file = true;
    config.sensor_flags_.file_pcap_dump = pcap;
    config.sensor_flags_.file_bin_dump = !pcap;
    config.dump_file_ = (pcap ? capture : dump).string();
    std::ostringstream log;
    Log::Logger logger(log, false);
    std::stop_source stop;
    stop.request_stop();
    {
      Feedhound sensor(config, logger);
      sensor.SetStopToken(stop);
      sensor.Run();
      EXPECT_TRUE(sensor.CloseDumpOutput());
      EXPECT_TRUE(sensor.DumpDecodedWhole());
    }
    EXPECT_EQ(ReadFile(config.dump_file_ + (pcap ? ".json" : ".txt")), "");
  }
}

// An input that cannot be read fails the run before any output is created.
TEST(FileDecodeTest, InputsThatCannotBeRead) {
  TempDir dir;
  const auto missing = dir / "missing.dump";
  auto r = Decode({"--file", missing.string(), "--bin_dump"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "std::exception: Can't open file: " + missing.string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.dump.txt"));

  r = Decode({"--file", missing.string(), "--pcap_dump"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "std::exception: Can't open pcap file.\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.dump.json"));

  const auto adir = dir / "adir";
  std::filesystem::create_directory(adir);
  r = Decode({"--file", adir.string(), "--bin_dump"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "std::exception: Can't open file: " + adir.string() + " (not a regular file, FIFO or device)\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "adir.txt"));
  r = Decode({"--file", adir.string(), "--pcap_dump"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Get file size error. File " + adir.string() + "\nstd::exception: Can't open pcap file.\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "adir.json"));

  // A capture is walked by its size: a FIFO is refused at once, not waited on.
  const auto fifo = dir / "cap.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  r = Decode({"--file", fifo.string(), "--pcap_dump"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Get file size error. File " + fifo.string() + "\nstd::exception: Can't open pcap file.\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "cap.fifo.json"));

  const auto notPcap = dir / "short.pcap";
  testsupport::WriteFile(notPcap, std::string(23, 'x'));
  r = Decode({"--file", notPcap.string(), "--pcap_dump"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Invalid pcap file: no header.\nstd::exception: Can't open pcap file.\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "short.pcap.json"));
}

// Creating the output empties it, so an output that is the input under
// another name is refused and the input stays as it was.
TEST(FileDecodeTest, OutputThatIsTheInputIsRefused) {
  TempDir dir;
  const auto a = testsupport::OrderUpdatePacket();
  const std::string capture = testsupport::PcapBuilder().Udp(2, 7, B(a.bytes)).bytes();
  const std::string dump = Str(a.bytes);
  struct Case {
    const char* what;
    std::string input, bytes, output;
    std::vector<std::string> options;
    std::function<void()> prepare;
  };
  const auto cap = dir / "cap.json", x = dir / "x.dump", h = dir / "h.dump";
  const std::vector<Case> cases = {
      {"--out naming the input", cap.string(), capture, cap.string(),
       {"--pcap_dump", "--out", (dir / "cap").string()}, [] {}},
      {"output name linking to the input", x.string(), dump, x.string() + ".txt",
       {"--bin_dump"}, [&] { std::filesystem::create_symlink(x, x.string() + ".txt"); }},
      {"output name a hard link of the input", h.string(), dump, h.string() + ".txt",
       {"--bin_dump", "--with_timestamp_preamble"}, [&] { std::filesystem::create_hard_link(h, h.string() + ".txt"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteFile(c.input, c.bytes);
    c.prepare();
    std::vector<std::string> options = {"--file", c.input};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const auto r = Decode(options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "std::exception: The output file " + c.output + " is the input file " + c.input +
                         "; refusing to overwrite it.\n");
    EXPECT_EQ(ReadFile(c.input), c.bytes);
  }
}

// Opening the log file empties it, so a log file that is one of the run's
// inputs is refused before anything is opened, and one that is the decode's
// output is refused before the two writers could mix in it.
TEST(FileDecodeTest, LogFileThatIsAnInputOrTheOutputIsRefused) {
  TempDir dir;
  const auto a = testsupport::OrderUpdatePacket();
  const std::string capture = testsupport::PcapBuilder().Udp(2, 7, B(a.bytes)).bytes();
  const std::string dump = Str(a.bytes);
  const std::string config = "<configuration></configuration>\n";
  const auto d = dir / "d.dump", p = dir / "p.pcap", c = dir / "c.xml", link = dir / "link";
  struct Case {
    const char* what;
    std::string input, bytes;  // the file that must stay as it was
    std::vector<std::string> args;
    std::string err;
    std::function<void()> prepare;
  };
  const std::string refusing = "; refusing to overwrite it.\n";
  const std::vector<Case> cases = {
      {"the dump", d.string(), dump, {"decode", "--file", d.string(), "--bin_dump", "--log_file", d.string()},
       "std::exception: The log file " + d.string() + " is the input file " + d.string() + refusing, [] {}},
      {"a link to the capture", p.string(), capture,
       {"decode", "--file", p.string(), "--pcap_dump", "--log_file", link.string()},
       "std::exception: The log file " + link.string() + " is the input file " + p.string() + refusing,
       [&] { std::filesystem::create_symlink(p, link); }},
      {"the configuration of a live run", c.string(), config,
       {"dump", "--config", c.string(), "--dump_path", (dir / "out").string(), "--log_file", c.string()},
       "std::exception: The log file " + c.string() + " is the input file " + c.string() + refusing, [] {}},
      {"the decode's output", p.string(), capture,
       {"decode", "--file", p.string(), "--pcap_dump", "--out", (dir / "o").string(), "--log_file",
        (dir / "o.json").string()},
       "std::exception: The log file " + (dir / "o.json").string() + " is the output file " +
           (dir / "o.json").string() + "; refusing to write both into one file.\n",
       [] {}},
      // The output of an earlier run is kept byte for byte.
      {"the decode's existing output", (dir / "p.pcap.json").string(), "[{\"earlier\": 1}]",
       {"decode", "--file", p.string(), "--pcap_dump", "--log_file", (dir / "p.pcap.json").string()},
       "std::exception: The log file " + (dir / "p.pcap.json").string() + " is the output file " +
           (dir / "p.pcap.json").string() + "; refusing to write both into one file.\n",
       [&] { testsupport::WriteFile(p, capture); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(link);
    testsupport::WriteFile(c.input, c.bytes);
    c.prepare();
    std::vector<std::string> args = {TidewatchBinary()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunProgram(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadFile(c.input), c.bytes);
    // Refused before anything was opened: no output, no log file made.
    EXPECT_FALSE(std::filesystem::exists(dir / "o.json"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// The files below `dir`, with what each holds (a link as its target).
std::map<std::string, std::string> Tree(const std::filesystem::path& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().lexically_relative(dir).string();
    if (entry.is_symlink()) {
      tree[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else {
      tree[name] = entry.is_regular_file() ? ReadFile(entry.path()) : "<dir>";
    }
  }
  return tree;
}

// The log file and the output named two ways, neither made yet: refused as
// one file whatever the spelling (relative, "./", absolute, through ".." or a
// linked directory, a link to the output), with status 1, and the run creates,
// empties and changes nothing.
TEST(FileDecodeTest, ALogFileThatIsTheOutputSpeltAnotherWayIsRefused) {
  TempDir dir;
  const auto a = testsupport::OrderUpdatePacket();
  testsupport::WriteFile(dir / "p.pcap", testsupport::PcapBuilder().Udp(2, 7, B(a.bytes)).bytes());
  testsupport::WriteFile(dir / "d.dump", Str(a.bytes));
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink("real", dir / "linked");
  std::filesystem::create_symlink("v.json", dir / "to-v");  // a link to a file not made yet
  const std::string abs = dir.path().string();
  struct Case {
    std::vector<std::string> options;  // run in `dir`
    std::string log, output;           // as the refusal names them
  } cases[] = {
      {{"--file", "p.pcap", "--pcap_dump", "--out", "x"}, "./x.json", "x.json"},
      {{"--file", "p.pcap", "--pcap_dump", "--out", "./y"}, "y.json", "./y.json"},
      {{"--file", "p.pcap", "--pcap_dump", "--out", "z"}, abs + "/z.json", "z.json"},
      {{"--file", abs + "/p.pcap", "--pcap_dump", "--out", abs + "/real/../w"}, "w.json", abs + "/real/../w.json"},
      {{"--file", "p.pcap", "--pcap_dump", "--out", "linked/u"}, "real/u.json", "linked/u.json"},
      {{"--file", "p.pcap", "--pcap_dump", "--out", "v"}, "to-v", "v.json"},
      {{"--file", "p.pcap", "--pcap_dump"}, "./p.pcap.json", "p.pcap.json"},
      {{"--file", "./d.dump", "--bin_dump"}, abs + "/./d.dump.txt", "./d.dump.txt"},
  };
  const auto before = Tree(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log + " against " + c.output);
    std::vector<std::string> args = {TidewatchBinary(), "decode"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--log_file", c.log});
    const auto r = RunProgram(args, 20s, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "std::exception: The log file " + c.log + " is the output file " + c.output +
                         "; refusing to write both into one file.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Tree(dir.path()), before);
  }
}

// A recorded-file decode run by a shell line in `dir`; the output that the
// run must refuse to share with its log, and what it holds afterwards.
struct SharedOutputCase {
  const char* what;
  std::string script;  // run by /bin/sh -c in `workdir`, or in `dir`
  std::string err;     // the run's standard error
  std::function<std::string()> output;  // what the output file holds after the run
  std::string outputHolds;
  std::filesystem::path workdir = {};
};

// Refused with status 1 and the error naming both files; the output holds no
// JSON and no log line, only what the shell put there.
void ExpectRefused(const SharedOutputCase& c, const std::filesystem::path& dir) {
  SCOPED_TRACE(c.what);
  const auto r = RunProgram({"/bin/sh", "-c", c.script}, 20s, c.workdir.empty() ? dir : c.workdir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(c.output(), c.outputHolds);
}

std::string LogThatIsTheOutput(const std::string& log, const std::string& output) {
  return "std::exception: The log file " + log + " is the output file " + output +
         "; refusing to write both into one file.\n";
}

// Where names cannot tell that the log is the output, the open files can: the
// decode's standard output or error redirected into its output by the shell,
// and a log file that reaches the output from a working directory too long
// for its path to be resolved. Each is refused before anything is written.
TEST(FileDecodeTest, ALogThatIsTheOutputWhereNamesCannotTellIsRefused) {
  TempDir dir;
  const auto a = testsupport::OrderUpdatePacket();
  const std::string capture = testsupport::PcapBuilder().Udp(2, 7, B(a.bytes)).bytes();
  testsupport::WriteFile(dir / "p.pcap", capture);
  const std::string decode = "exec " + TidewatchBinary() + " decode --file p.pcap --pcap_dump";
  const auto inDir = [&](const std::string& name) { return [&dir, name] { return ReadFile(dir / name); }; };

  // A working directory whose absolute path is longer than PATH_MAX, made one
  // step at a time, with the capture, real/sub and lnk -> real/sub in it. The
  // child enters it through its descriptor, which it inherits until it runs
  // the shell.
  const std::string step(200, 'd');
  // Too deep for a removal by path name (TempDir's), also when a step fails.
  struct RemoveDeep {
    std::filesystem::path top;
    ~RemoveDeep() { RunProgram({"/bin/rm", "-rf", top.string()}); }
  } removeDeep{dir / step};
  int deep = ::open(dir.path().c_str(), O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(deep, 0);
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(::mkdirat(deep, step.c_str(), 0700), 0);
    const int next = ::openat(deep, step.c_str(), O_DIRECTORY | O_CLOEXEC);
    ::close(deep);
    deep = next;
    ASSERT_GE(deep, 0);
  }
  ASSERT_EQ(::mkdirat(deep, "real", 0700), 0);
  ASSERT_EQ(::mkdirat(deep, "real/sub", 0700), 0);
  ASSERT_EQ(::symlinkat("real/sub", deep, "lnk"), 0);
  const int in = ::openat(deep, "p.pcap", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::write(in, capture.data(), capture.size()), static_cast<ssize_t>(capture.size()));
  ::close(in);
  const auto deepOutput = [deep] {
    const int fd = ::openat(deep, "real/x.json", O_RDONLY | O_CLOEXEC);
    std::string text;
    char chunk[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    if (fd >= 0) ::close(fd);
    return text;
  };

  const std::string stdoutLine =
      "std::exception: Standard output is the output file p.pcap.json; refusing to write both into one file.\n";
  const std::string stderrLine =
      "std::exception: Standard error is the output file p.pcap.json; refusing to write both into one file.\n";
  const std::string deepLine = LogThatIsTheOutput("lnk/../x.json", "real/x.json");
  const SharedOutputCase cases[] = {
      {"standard output redirected to the output", decode + " > p.pcap.json", stdoutLine, inDir("p.pcap.json"), ""},
      {"standard error redirected to the output", decode + " 2> p.pcap.json", "", inDir("p.pcap.json"),
       stderrLine},
      // The log file is the output: not even the refusal is written there.
      {"a log file reached from a working directory longer than PATH_MAX",
       decode + " --out real/x --log_file lnk/../x.json", deepLine, deepOutput, "",
       "/proc/self/fd/" + std::to_string(deep)},
  };
  for (const SharedOutputCase& c : cases) ExpectRefused(c, dir.path());
  ::close(deep);
}

// The output's directory reached through a bind mount: the log file names the
// output, and the run is refused once both are open. Needs a mount namespace
// of its own (unshare); skipped where that is not allowed.
TEST(FileDecodeTest, ALogThatIsTheOutputThroughABindMountIsRefused) {
  TempDir dir;
  std::filesystem::create_directory(dir / "A");
  std::filesystem::create_directory(dir / "B");
  if (RunProgram({"/usr/bin/unshare", "-rm", "sh", "-c", "mount --bind A B"}, 20s, dir.path()).status != 0) {
    GTEST_SKIP() << "no mount namespace here";
  }
  const auto a = testsupport::OrderUpdatePacket();
  testsupport::WriteFile(dir / "p.pcap", testsupport::PcapBuilder().Udp(2, 7, B(a.bytes)).bytes());
  const std::string line = LogThatIsTheOutput("B/x.json", "A/x.json");
  ExpectRefused({"a bind mount",
                 "exec unshare -rm sh -c 'mount --bind A B && exec " + TidewatchBinary() +
                     " decode --file p.pcap --pcap_dump --out A/x --log_file B/x.json'",
                 line, [&] { return ReadFile(dir / "A" / "x.json"); }, ""},
                dir.path());
}

// The dump's records as its decode prints them, and what is printed when the
// file is not what the decode expects: every complete record before the fault,
// the warning lines, and a failure status.
TEST(FileDecodeTest, DumpsThatCannotBeDecodedWholeFail) {
  TempDir dir;
  const auto a = testsupport::OrderUpdatePacket(), b = testsupport::HeartbeatPacket(2),
             c = testsupport::HeartbeatPacket(3);
  const std::string ab = Str(a.bytes) + Str(b.bytes);
  uint64_t ts = 123456789;
  const std::string stamp(reinterpret_cast<const char*>(&ts), 8);
  const std::string stamped = stamp + Str(b.bytes) + stamp + Str(c.bytes);
  struct Case {
    const char* what;
    std::string bytes;
    bool withPreamble;
    std::vector<std::string> printed;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"plain dump read with preambles", Str(b.bytes) + Str(c.bytes), true, {},
       "Warning: the dump ends inside a record (24 of 72 bytes); ignoring it.\n"
       "Warning: ignoring 2 records with msg_size below 16.\n"},
      {"stamped dump read without preambles", stamped, false, {},
       "Warning: the dump ends inside a record (24 of 950 bytes); ignoring it.\n"
       "Warning: ignoring 4 records with msg_size below 16.\n"},
      {"a stray byte in front", "x" + ab, false, {},
       "Warning: the dump ends inside a record (" + std::to_string(ab.size() + 1) + " of 22016 bytes); ignoring it.\n"},
      {"cut inside its last record", ab + Str(b.bytes).substr(0, 20), false, {a.text, b.text},
       "Warning: the dump ends inside a record (20 of " + std::to_string(b.bytes.size()) + " bytes); ignoring it.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto input = dir / "in.dump";
    testsupport::WriteFile(input, c.bytes);
    std::vector<std::string> options = {"--file", input.string(), "--bin_dump"};
    if (c.withPreamble) options.push_back("--with_timestamp_preamble");
    const auto r = Decode(options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    const std::string output = ReadFile(dir / "in.dump.txt");
    EXPECT_EQ(output, c.printed.empty() ? "" : JsonFile(c.printed));
    if (!output.empty()) ValidJson(dir / "in.dump.txt");
  }
}

// Cut and foreign frames are what ordinary captures hold: skipped, status 0.
// A record whose lengths do not fit is not: the rest is decoded, status 1.
TEST(FileDecodeTest, CaptureSkipsAndStatus) {
  TempDir dir;
  const auto a = testsupport::OrderUpdatePacket(), b = testsupport::HeartbeatPacket(2);
  Bytes ipA = testsupport::Ipv4UdpPacket(B(a.bytes)), ipB = testsupport::Ipv4UdpPacket(B(b.bytes));
  Bytes arp = testsupport::EthernetFrame(Bytes(28, 0), 0x0806);
  Bytes tooLong = testsupport::Ipv4UdpPacket(B(b.bytes));
  tooLong[25] = 0xff;  // a UDP length past the frame's end
  testsupport::PcapBuilder ordinary;
  ordinary.Record(1, 0, arp).Record(1, 1, testsupport::EthernetFrame(ipA), 2000).Udp(2, 0, B(a.bytes)).Udp(3, 0, B(b.bytes));
  testsupport::PcapBuilder broken;
  broken.Udp(1, 0, B(a.bytes)).Record(2, 0, testsupport::EthernetFrame(tooLong)).Udp(3, 0, B(b.bytes));
  struct Case {
    const char* what;
    std::string capture;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"cut and non-UDP frames", ordinary.bytes(), 0,
       "Warning: ignoring 1 truncated packets.\n"
       "Warning: ignoring 1 frames that are not unfragmented IPv4 UDP datagrams.\n"},
      {"a record whose lengths do not fit", broken.bytes(), 1,
       "Warning: ignoring 1 records whose lengths do not fit.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto input = dir / "in.pcap";
    testsupport::WriteFile(input, c.capture);
    const auto r = Decode({"--file", input.string(), "--pcap_dump"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ValidJson(dir / "in.pcap.json"), JsonFile({a.text, b.text}));
  }
}

// Another link type: a frame in which no 08 00 is found is skipped like a cut
// frame and counted in the warning of the read that passed over it.
TEST(FileDecodeTest, FramesOfAnotherLinkTypeWithoutEtherType) {
  TempDir dir;
  const auto a = testsupport::OrderUpdatePacket(), b = testsupport::HeartbeatPacket(2),
             c = testsupport::HeartbeatPacket(3);
  auto framed = [](const std::vector<char>& payload) {
    Bytes frame = {0xaa, 0xbb, 0x08, 0x00};
    const Bytes ip = testsupport::Ipv4UdpPacket(B(payload));
    frame.insert(frame.end(), ip.begin(), ip.end());
    return frame;
  };
  const Bytes noEtherType = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  testsupport::PcapBuilder capture({false, false, 147});
  capture.Record(1, 0, framed(a.bytes))
      .Record(2, 0, noEtherType)
      .Record(3, 0, framed(b.bytes))
      .Record(4, 0, noEtherType)
      .Record(4, 1, framed(c.bytes), 5000)  // cut by the capture's snap length
      .Record(4, 2, Bytes{0x08})
      .Record(5, 0, framed(c.bytes))
      .Record(6, 0, noEtherType);
  const auto input = dir / "other.pcap";
  testsupport::WriteFile(input, capture.bytes());
  const auto r = Decode({"--file", input.string(), "--pcap_dump"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Warning: ignoring 1 truncated packets.\n"
            "Warning: ignoring 3 truncated packets.\n"
            "Warning: ignoring 1 truncated packets.\n");
  EXPECT_EQ(ValidJson(dir / "other.pcap.json"), JsonFile({a.text, b.text, c.text}));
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
