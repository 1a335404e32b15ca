// The command line as the user meets it: the real binary, exact texts on the
// right stream, exit status. And the configuration an accepted line fills.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "feedhound_options.h"
#include "support/loopback.h"

namespace {

// Checks the command line in two ways. The first two tests run the real binary through RunProgram
// and compare its stdout, stderr and exit status with exact texts. The ReadSensorConfig tests call
// that function in this process through ReadArgs and inspect the FeedhoundConfig it fills.
// Expected texts may hold "@name.txt" references, which Expand swaps for the content of that file,
// read by Fixture from tests/fixtures/cli under TIDEWATCH_SOURCE_DIR. No case depends on another:
// each binary run is a fresh process, and each ReadArgs call starts from a new Read.
std::string Fixture(const std::string& name) {
  return testsupport::ReadFile(std::string(TIDEWATCH_SOURCE_DIR) + "/tests/fixtures/cli/" + name);
}

// One refusal case: the arguments after the binary path, then the exact stdout and stderr
// expected. Both may hold "@" references, and an empty string means the stream must stay empty.
struct Refusal {
  std::vector<std::string> args;
  std::string out;  // "@file" is the content of tests/fixtures/cli/file
  std::string err;
};

std::string Expand(const std::string& text) {
  std::string result;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = text.find('@', pos);
    // No further reference, so the rest of the text is appended as it is.
    if (at == std::string::npos) return result + text.substr(pos);
    result += text.substr(pos, at - pos);
    std::size_t end = text.find(".txt", at);
    // The length end + 4 - at - 1 drops the '@' but keeps ".txt". For "@a.txt", at is 0 and end is
    // 2, so 5 characters are taken: "a.txt".
    result += Fixture(text.substr(at + 1, end + 4 - at - 1));
    pos = end + 4;
  }
  // Reached only when the text ends right after a reference.
  return result;
}

// The tail printed after any unsupported mode: the mode list, then the full help, which comes from
// the fixture.
const std::string kUnknown = "Available modes: decode, dump, tcp_recovery\n@full_help.txt";

// Every case must exit with status 1. Going by the table, help alone goes to stdout. A parse error
// prints "Current mode", the error and that mode's help, all on stdout. Bad modes, conflicting
// options, out-of-range values and caught exceptions go to stderr only.
TEST(CommandLine, RefusalsAndHelpEndWithStatusOne) {
  const Refusal cases[] = {
      {{}, "", "ERROR: Unsupported mode: unknow\n" + kUnknown},
      {{""}, "@full_help.txt", ""},
      {{"analyse", "--gaps"}, "", "ERROR: Unsupported mode: analyse\n" + kUnknown},
      {{"Decode"}, "", "ERROR: Unsupported mode: Decode\n" + kUnknown},
      {{"decode"}, "@decode_help.txt", ""},
      {{"decode", "-h"}, "@decode_help.txt", ""},
      {{"decode", "--listen_address", "0.0.0.0", "--help"}, "@decode_help.txt", ""},
      {{"dump", "--help"}, "@dump_help.txt", ""},
      {{"tcp_recovery"}, "@tcp_recovery_help.txt", ""},
      {{"decode", "--bogus"}, "Current mode: decode\nERROR: unrecognised option '--bogus'\n@decode_help.txt", ""},
      {{"decode", "--templates", "t.xml"},
       "Current mode: decode\nERROR: unrecognised option '--templates'\n@decode_help.txt", ""},
      {{"decode", "x"},
       "Current mode: decode\nERROR: too many positional options have been specified on the command line\n"
       "@decode_help.txt",
       ""},
      {{"dump", "--delay", "soon"},
       "Current mode: dump\nERROR: the argument ('soon') for option '--delay' is invalid\n@dump_help.txt", ""},
      {{"tcp_recovery", "--period", "5"},
       "Current mode: tcp_recovery\nERROR: unrecognised option '--period'\n@tcp_recovery_help.txt", ""},
      {{"dump", "--recovery"}, "", "ERROR: Option --recovery not supported with 'dump' command. Use 'decode' command.\n"},
      {{"decode", "--file", "x"}, "", "ERROR: There is no dump file type. Select one of --pcap_dump/--bin_dump.\n"},
      {{"decode", "--file", "x", "-b", "-p"}, "", "ERROR: Only one of --pcap_dump/--bin_dump can be used.\n"},
      {{"decode", "--file", "", "--bin_dump"}, "", "ERROR: No path with --file does not make sense.\n"},
      {{"decode", "--format", "JSON", "--out", "y"}, "",
       "Unknown format is not supported: JSON\nSee 'tidewatch --help'.\n"},
      {{"decode", "--format", "JSON", "--out", ""}, "", "ERROR: No path with --out does not make sense.\n"},
      {{"tcp_recovery", "--begin", "5"}, "", "ERROR: No address with --address does not make sense.\n"},
      {{"tcp_recovery", "-a", "127.0.0.1:1", "--begin", "12abc"}, "",
       "ERROR: --begin: Bad sequence number \"12abc\": expected a whole number from 0 to 4294967295.\n"},
      {{"tcp_recovery", "-a", "127.0.0.1:1", "--begin", "-5"}, "",
       "ERROR: --begin: Bad sequence number \"-5\": expected a whole number from 0 to 4294967295.\n"},
      {{"tcp_recovery", "-a", "127.0.0.1:1", "--end", "4294967296"}, "",
       "ERROR: --end: Bad sequence number \"4294967296\": expected a whole number from 0 to 4294967295.\n"},
      {{"tcp_recovery", "-a", "127.0.0.1:1", "--end", ""}, "",
       "ERROR: --end: Bad sequence number \"\": expected a whole number from 0 to 4294967295.\n"},
      {{"decode", "--delay", "0"}, "", "ERROR: --delay must be at least 100 ms.\n"},
      {{"dump", "--delay", "-3"}, "", "ERROR: --delay must be at least 100 ms.\n"},
      {{"decode", "--delay", "50"}, "", "ERROR: --delay must be at least 100 ms.\n"},
      {{"dump", "--delay", "99"}, "", "ERROR: --delay must be at least 100 ms.\n"},
      {{"decode", "--period", "0"}, "", "ERROR: --period must be at least 1.\n"},
      {{"dump", "--count", "0"}, "", "ERROR: --count must be at least 1.\n"},
      {{"decode", "--offset", "-1"}, "", "ERROR: --offset must not be negative.\n"},
      {{"decode", "--repeat", "-1"}, "", "ERROR: --repeat must not be negative.\n"},
      // A restart time is a time of day; any other would never come.
      {{"decode", "--restart_time", "25:00:00"}, "",
       "ERROR: --restart_time 25:00:00 is not a time of day: expected one from 00:00:00 to 23:59:59.\n"},
      {{"dump", "--restart_time", "-1:00:00"}, "",
       "ERROR: --restart_time -1:00:00 is not a time of day: expected one from 00:00:00 to 23:59:59.\n"},
      {{"decode", "--restart_time", "24:00:00"}, "",
       "ERROR: --restart_time 24:00:00 is not a time of day: expected one from 00:00:00 to 23:59:59.\n"},
      // Errors that the entry point catches are failures too.
      {{"decode", "--restart_time", "abc"}, "",
       "std::exception: bad lexical cast: source type value could not be interpreted as target\n"},
      {{"decode", "--mode", "dump"}, "", "std::exception: option '--mode' cannot be specified more than once\n"},
      {{"decode", "--log_file", "/nonexistent-dir/x/run.log"}, "",
       "std::exception: Can't open log file: /nonexistent-dir/x/run.log\n"},
  };
  // Each case runs the binary afresh, with the binary path as argv[0].
  for (const Refusal& c : cases) {
    std::vector<std::string> argv{testsupport::TidewatchBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testsupport::RunResult r = testsupport::RunProgram(argv);
    std::string shown;
    // Brackets around each argument make an empty argument visible as "[]" in failure messages.
    for (const std::string& a : c.args) shown += "[" + a + "] ";
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, Expand(c.out)) << shown;
    EXPECT_EQ(r.err, Expand(c.err)) << shown;
  }
}

// Runs decode in an empty temporary directory, with a 20-second limit. The program must get past
// argument checking and fail only when it loads ./configuration.xml. Only the end of stderr is
// compared, so any earlier output there does not matter.
TEST(CommandLine, AcceptedModesReachTheRoads) {
  // The line is accepted and the sensor road starts: here it finds no
  // configuration file in the working directory.
  testsupport::TempDir dir;
  const testsupport::RunResult r = testsupport::RunProgram(
      {testsupport::TidewatchBinary(), "decode", "--listen_address", "0.0.0.0"}, std::chrono::seconds(20), dir.path());
  EXPECT_EQ(r.out, "");
  const std::string caught = "std::exception: Could not load file: ./configuration.xml\n";
  // This must hold before the substr below, or size() - caught.size() would wrap around.
  ASSERT_GE(r.err.size(), caught.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - caught.size()), caught) << r.err;
}

// ReadSensorConfig in this process, with its output captured.
struct Read {
  // The value ReadSensorConfig returned, kept so refusals can be told apart from accepted lines.
  bool ok = false;
  FeedhoundConfig config;
  std::string out, err;
};

// Takes the arguments by value and puts the program name in front. The argv pointers point into
// this local copy, which outlives the call. Capturing starts before the call and is collected
// after it.
Read ReadArgs(std::vector<std::string> args) {
  args.insert(args.begin(), "tidewatch");
  std::vector<char*> argv;
  // Since C++17, data() on a non-const string gives the mutable char* that argv needs.
  for (std::string& a : args) argv.push_back(a.data());
  Read r;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  r.ok = ReadSensorConfig(r.config, static_cast<int>(argv.size()), argv.data());
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

// A minimal decode line yields these defaults: period 100, count 100, offset 0, repeat at the
// int64 maximum, templates "./templates.xml", no restart time. The values given for listen
// address, feed and -c are stored as given.
TEST(ReadSensorConfig, DecodeAndDumpFillTheRecoveryDefaults) {
  const Read decode = ReadArgs({"decode", "--listen_address", "10.0.0.1", "--feed", "A", "-c", "c.xml"});
  ASSERT_TRUE(decode.ok) << decode.out << decode.err;
  EXPECT_EQ(decode.out + decode.err, "");
  const FeedhoundConfig& c = decode.config;
  EXPECT_EQ(c.mode_, SENSOR_MODES::decode);
  EXPECT_EQ(c.restorer_config_.period, 100);
  EXPECT_EQ(c.restorer_config_.count, 100);
  EXPECT_EQ(c.restorer_config_.offset, 0);
  EXPECT_EQ(c.restorer_config_.repeat, std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(c.restorer_config_.recovery_check);
  EXPECT_FALSE(c.add_log_creation_time_);
  EXPECT_EQ(c.multicast_config_.listen_address_, "10.0.0.1");
  EXPECT_EQ(c.multicast_config_.feed_, "A");
  EXPECT_EQ(c.multicast_config_.config_path_, "c.xml");
  EXPECT_EQ(c.multicast_config_.templates_path_, "./templates.xml");
  EXPECT_EQ(c.restartTime_.total_microseconds(), 0);

  // Each dump flag sets its field; -z sets with_gzip. "03:00:00.500" parses to 3 hours plus 500
  // milliseconds.
  const Read dump = ReadArgs({"dump", "--period", "5", "-z", "--with_timestamp_preamble", "--add_log_creation_time",
                              "--recovery_check", "--restart_time", "03:00:00.500", "--dump_dir_without_seconds"});
  ASSERT_TRUE(dump.ok) << dump.out << dump.err;
  EXPECT_EQ(dump.config.mode_, SENSOR_MODES::dump);
  EXPECT_EQ(dump.config.restorer_config_.period, 5);
  EXPECT_TRUE(dump.config.restorer_config_.recovery_check);
  EXPECT_TRUE(dump.config.sensor_flags_.with_gzip);
  EXPECT_TRUE(dump.config.sensor_flags_.with_timestamp_preamble);
  EXPECT_TRUE(dump.config.add_log_creation_time_);
  EXPECT_TRUE(dump.config.dump_dir_without_seconds_);
  EXPECT_EQ(dump.config.restartTime_, boost::posix_time::hours(3) + boost::posix_time::milliseconds(500));
}

// tcp_recovery keeps its own settings. Begin and end default to the string "0", and the restorer
// period and repeat stay 0, not decode's 100 and maximum. The output format defaults to "json".
TEST(ReadSensorConfig, TcpRecoveryKeepsFreshRecoverySettings) {
  const Read r = ReadArgs({"tcp_recovery", "-a", "127.0.0.1:5000"});
  ASSERT_TRUE(r.ok) << r.out << r.err;
  const FeedhoundConfig& c = r.config;
  EXPECT_EQ(c.mode_, SENSOR_MODES::tcp_recovery);
  EXPECT_EQ(c.tcp_recovery_config_.address_, "127.0.0.1:5000");
  EXPECT_EQ(c.tcp_recovery_config_.beginSeqNo_, "0");
  EXPECT_EQ(c.tcp_recovery_config_.endSeqNo_, "0");
  EXPECT_FALSE(c.tcp_recovery_config_.isMsgDecode_);
  EXPECT_EQ(c.restorer_config_.period, 0);
  EXPECT_EQ(c.restorer_config_.repeat, 0);
  EXPECT_EQ(c.output_file_format_, "json");

  // 4294967295 is accepted as an end, the largest value the refusals above allow; 4294967296 is
  // refused.
  const Read range = ReadArgs({"tcp_recovery", "-a", "h:1", "--begin", "0", "--end", "4294967295"});
  ASSERT_TRUE(range.ok) << range.err;
  EXPECT_EQ(range.config.tcp_recovery_config_.endSeqNo_, "4294967295");
}

// -b and -p choose the dump file type only together with --file. --recovery sets add_recovery, and
// -o and --format fill the output path and format.
TEST(ReadSensorConfig, FileDecodeFlags) {
  const Read bin = ReadArgs({"decode", "-f", "in.dump", "-b", "--with_timestamp_preamble", "--recovery"});
  ASSERT_TRUE(bin.ok) << bin.err;
  EXPECT_TRUE(bin.config.sensor_flags_.from_file);
  EXPECT_TRUE(bin.config.sensor_flags_.file_bin_dump);
  EXPECT_FALSE(bin.config.sensor_flags_.file_pcap_dump);
  EXPECT_TRUE(bin.config.sensor_flags_.add_recovery);
  EXPECT_EQ(bin.config.dump_file_, "in.dump");

  const Read pcap = ReadArgs({"decode", "--file", "in.pcap", "-p", "-o", "out", "--format", "ts-json"});
  ASSERT_TRUE(pcap.ok) << pcap.err;
  EXPECT_TRUE(pcap.config.sensor_flags_.file_pcap_dump);
  EXPECT_EQ(pcap.config.output_file_, "out");
  EXPECT_EQ(pcap.config.output_file_format_, "ts-json");

  // Without --file the file types stay off whatever was given.
  const Read live = ReadArgs({"decode", "-b", "-p"});
  ASSERT_TRUE(live.ok) << live.err;
  EXPECT_FALSE(live.config.sensor_flags_.file_bin_dump);
  EXPECT_FALSE(live.config.sensor_flags_.file_pcap_dump);
}

// "" and "abc" make ReadSensorConfig itself throw. They are called directly rather than through
// ReadArgs, whose stdout and stderr capture would be left running by the exception. "no_restart"
// is accepted and leaves the restart time at zero.
TEST(ReadSensorConfig, RestartTimesThatDoNotParseThrow) {
  for (const char* text : {"", "abc"}) {
    FeedhoundConfig config;
    std::string a0 = "tidewatch", a1 = "decode", a2 = "--restart_time", a3 = text;
    // The named strings a0 to a3 hold the storage these pointers refer to for the whole call.
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data()};
    EXPECT_ANY_THROW(ReadSensorConfig(config, 4, argv)) << "[" << text << "]";
  }
  const Read r = ReadArgs({"dump", "--restart_time", "no_restart"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.config.restartTime_.total_microseconds(), 0);
}

}  // namespace
