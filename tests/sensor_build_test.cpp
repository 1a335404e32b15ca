// Building the live sensor from a configuration file, through the real
// program: configurations it refuses before making anything, and one that
// leaves it nothing to receive.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/feed_config.h"
#include "support/loopback.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

std::vector<std::string> SensorArgs(const fs::path& config, const fs::path& dumpPath,
                                    const std::vector<std::string>& extra) {
  std::vector<std::string> args = {TidewatchBinary(), "--config", config.string(), "--dump_path", dumpPath.string(),
                                   "--listen_address", "127.0.0.1", "--delay", "100000"};
  args.insert(args.begin() + 1, extra.begin(), extra.end());
  return args;
}

// Two writers on one output file are refused before any directory, file or
// socket is made, on the sensor road and on the scheduler road alike.
TEST(SensorBuild, AnOutputFileWithTwoWritersIsRefused) {
  TempDir dir;
  const FeedConnection incremental{"Incremental", "A", "UDP/IP", "", UniqueMulticastGroup(), FreeUdpPort()};
  const FeedConnection snapshot{"Snapshot", "A", "UDP/IP", "", UniqueMulticastGroup(), FreeUdpPort()};
  FeedConnection replayOverUdp{"Historical Replay", "A", "UDP/IP", "", UniqueMulticastGroup(), FreeUdpPort()};
  const fs::path twice = dir / "twice.xml", replay = dir / "replay.xml";
  WriteFeedConfig(twice, {{"ORDERS", "MKT", "20", {incremental, snapshot, incremental}}});
  // The recovery file is named like the connection's decoded output.
  WriteFeedConfig(replay, {{"ORDERS", "MKT", "20", {replayOverUdp, incremental}}});
  const std::string feedDir = "ORDERS_MKT_20/";
  struct Case {
    const char* name;
    fs::path config;
    std::vector<std::string> mode;
    std::string file, prefix;
  };
  const Case cases[] = {
      {"decode", twice, {"decode"}, ConnectionName(incremental) + ".txt", "std::exception: "},
      {"dump", twice, {"dump"}, ConnectionName(incremental) + ".dump", "std::exception: "},
      {"dump gzip", twice, {"dump", "--with_gzip"}, ConnectionName(incremental) + ".gz", "std::exception: "},
      {"scheduler", twice, {"decode", "--restart_time", "03:00:00"}, ConnectionName(incremental) + ".txt",
       "Exception in Scheduler::WorkThread: "},
      {"recovery file", replay, {"decode", "--recovery"}, ConnectionName(replayOverUdp) + ".txt", "std::exception: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dumpPath = dir / "dump";
    const RunResult r = RunProgram(SensorArgs(c.config, dumpPath, c.mode), 10s, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.prefix + "Configuration file " + c.config.string() + " gives one output file two writers: " +
                         feedDir + c.file + "\n");
    EXPECT_FALSE(fs::exists(dumpPath));
  }
}

// A configuration, or a feed filter, that leaves no "UDP/IP" connection: the
// run goes on until its stop as before, but says once that it hears nothing.
TEST(SensorBuild, NothingToReceiveIsOneErrorLine) {
  TempDir dir;
  const FeedConnection incremental{"Incremental", "A", "UDP/IP", "", UniqueMulticastGroup(), FreeUdpPort()};
  const FeedConnection replay{"Historical Replay", "A", "TCP/IP", "", "127.0.0.1", FreeTcpPort()};
  const fs::path tcpOnly = dir / "tcp_only.xml", feedA = dir / "feed_a.xml";
  WriteFeedConfig(tcpOnly, {{"ORDERS", "MKT", "20", {replay}}});
  WriteFeedConfig(feedA, {{"ORDERS", "MKT", "20", {incremental, replay}}});
  struct Case {
    const char* name;
    fs::path config;
    std::vector<std::string> extra;
    std::string filter;
  };
  const Case cases[] = {
      {"no UDP/IP connection", tcpOnly, {}, "none"},
      {"filtered out", feedA, {"--feed", "B"}, "\"B\""},
      {"filtered out, scheduler", feedA, {"--feed", "B", "--restart_time", "03:00:00"}, "\"B\""},
  };
  std::vector<std::unique_ptr<ChildProcess>> programs;
  for (const Case& c : cases) {
    std::vector<std::string> extra = {"decode"};
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    programs.push_back(std::make_unique<ChildProcess>(SensorArgs(c.config, dir / c.name, extra), dir.path()));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ChildProcess& program = *programs[i];
    const std::string line = "No connection is to be received: configuration file " + cases[i].config.string() +
                             " has no \"UDP/IP\" connection (feed filter: " + cases[i].filter + ")\n";
    EXPECT_TRUE(WaitFor([&] { return program.Stderr() == line; })) << program.Stderr();
    EXPECT_TRUE(program.Running());
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(10s), 0) << program.Stderr();
    EXPECT_EQ(program.Stderr(), line);
    EXPECT_NE(program.Stdout().find("Stopped\n"), std::string::npos) << program.Stdout();
  }
}

}  // namespace
