// The example files shipped for newcomers: the sample configuration names the
// groups and ports of the sample capture, and the replay tool feeds a live
// decode on this machine through the loopback interface.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "log/lock_logger.h"
#include "receivers/pcap_reader.h"
#include "support/decoded_text.h"
#include "support/feed_config.h"
#include "support/loopback.h"
#include "support/pcap_builder.h"
#include "xml/data_feed.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using Destination = std::pair<std::string, int>;

// Reads every packet of a capture and collects each distinct pair of destination address text and
// UDP destination port; the set drops repeats. The reader's option is set before the file is
// opened.
std::set<Destination> CaptureDestinations(const fs::path& capture) {
  receivers::PCapReader reader;
  reader.set_usetv32();
  EXPECT_TRUE(reader.open(capture.string()));
  std::set<Destination> destinations;
  const unsigned char* data = nullptr;
  size_t size = 0;
  // The loop ends when read returns false. The data and size it fills are not used here.
  while (reader.read(data, size)) {
    destinations.emplace(receivers::IpToString(reader.ipHeader()->daddr), reader.udpHeader()->dport);
  }
  return destinations;
}

TEST(SampleFiles, TheSampleConfigurationReceivesEveryGroupOfTheSampleCapture) {
  const fs::path samples = fs::path(TIDEWATCH_SOURCE_DIR) / "samples";
  std::ostringstream log;
  Log::Logger logger(log, false);
  DataFeeds feeds;
  ASSERT_TRUE(ParseConfig((samples / "configuration.xml").string(), "", feeds, logger)) << log.str();
  std::set<Destination> received;
  for (const DataFeed& feed : feeds) {
    for (const Connection& c : feed.connections_) {
      if (c.HasUDPProtocol()) received.emplace(c.address_, c.port_);
    }
  }
  // The two sets must be equal, so the configuration lacks no group of the capture and names none
  // the capture lacks.
  EXPECT_EQ(received, CaptureDestinations(samples / "velta_sample.pcap"));
}

Bytes ToBytes(const std::vector<char>& packet) { return Bytes(packet.begin(), packet.end()); }

std::array<std::uint8_t, 4> Ipv4(const std::string& text) {
  std::array<std::uint8_t, 4> bytes{};
  std::istringstream in(text);
  std::string part;
  for (auto& b : bytes) {
    std::getline(in, part, '.');
    b = static_cast<std::uint8_t>(std::stoi(part));
  }
  return bytes;
}

// A capture's datagrams to a group reach the program listening on 127.0.0.1
// in their order; one sent to a plain address is skipped, not sent there.
TEST(SampleFiles, TheReplayToolFeedsALiveDecodeOnThisMachine) {
  TempDir dir;
  const FeedConnection channel{"Incremental", "A", "UDP/IP", "", UniqueMulticastGroup(), FreeUdpPort()};
  WriteFeedConfig(dir / "configuration.xml", {{"ORDERS", "MKT", "20", {channel}}});
  const PacketAndText packets[] = {OrderUpdatePacket(), HeartbeatPacket(2), HeartbeatPacket(3)};
  UdpEndpoints toGroup;
  toGroup.dst = Ipv4(channel.ip);
  toGroup.dport = channel.port;
  UdpEndpoints toHost = toGroup;
  toHost.dst = {127, 0, 0, 1};
  {
    // The scope closes the stream, so the capture is complete before the replay reads it.
    std::ofstream out(dir / "capture.pcap", std::ios::binary);
    PcapWriter pcap(out);
    pcap.Udp(1, 0, ToBytes(packets[0].bytes), toGroup);
    pcap.Udp(1, 1, ToBytes(packets[1].bytes), toHost);
    pcap.Udp(1, 2, ToBytes(packets[1].bytes), toGroup);
    pcap.Udp(1, 3, ToBytes(packets[2].bytes), toGroup);
    UdpEndpoints toPortZero = toGroup;
    toPortZero.dport = 0;
    pcap.Udp(1, 4, ToBytes(packets[2].bytes), toPortZero);
  }
  const fs::path dumpPath = dir / "dump";
  ChildProcess program({TidewatchBinary(), "decode", "--config", (dir / "configuration.xml").string(), "--dump_path",
                        dumpPath.string(), "--listen_address", "127.0.0.1", "--delay", "100000"},
                       dir.path());
  fs::path output;
  // The replay starts only once the decode has made this connection's text file somewhere under
  // the dump path. The error code stops the directory walk from throwing while the dump path does
  // not yet exist.
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dumpPath, ec)) {
      if (entry.path().filename() == ConnectionName(channel) + ".txt") output = entry.path();
    }
    return !output.empty();
  })) << program.Stderr();

  const RunResult replay = RunProgram({REPLAY_CAPTURE_BINARY, (dir / "capture.pcap").string(), "0"});
  EXPECT_EQ(replay.status, 0) << replay.err;
  EXPECT_NE(replay.out.find("Replayed 3 datagrams of " + (dir / "capture.pcap").string() +
                            "; skipped 1 not sent to a multicast group; skipped 1 sent to port 0\n"),
            std::string::npos)
      << replay.out;
  const std::string expected = JsonFile({packets[0].text, packets[1].text, packets[2].text});
  // While the decode runs, the file lacks the closing bracket. After the stop signal, the whole
  // file must match, bracket included.
  EXPECT_TRUE(WaitFor([&] { return ReadFile(output) + "]" == expected; })) << ReadFile(output);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(10s), 0) << program.Stderr();
  EXPECT_EQ(ReadFile(output), expected);
}

}  // namespace
