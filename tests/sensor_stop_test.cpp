// What a stopped sensor leaves on disk before it is destroyed: "Stopped" is
// written between the two, so every output must be complete at the stop.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "feedhound.h"
#include "support/feed_config.h"
#include "support/gunzip.h"
#include "support/loopback.h"
#include "support/velta_packet_builder.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// `n` packets of 1,000 book updates, about 58 KB each.
std::vector<std::string> BigPackets(int n) {
  std::vector<std::string> packets;
  for (int i = 0; i < n; ++i) {
    auto packet = velta_test::PacketBuilder::Incremental(static_cast<uint32_t>(i + 1));
    for (int m = 0; m < 1000; ++m) packet.OrderUpdate({.entryId = i * 1000 + m, .price = 100000 + m % 777});
    packets.push_back(packet.BuildString());
  }
  return packets;
}

// Several gzip blocks' worth of packets, the last block only partly filled
// when the stop comes: after Stop the file is a complete gzip file of whole
// packets, in order from the first.
TEST(SensorStop, LeavesACompleteGzipDumpBeforeTheSensorGoes) {
  TempDir dir;
  const FeedConnection connection{"Incremental", "A", "UDP/IP", "", UniqueMulticastGroup(), FreeUdpPort()};
  WriteFeedConfig(dir / "configuration.xml", {{"ORDERS", "MKT", "20", {connection}}});
  FeedhoundConfig config;  // dump --with_gzip on 127.0.0.1
  config.mode_ = SENSOR_MODES::dump;
  config.initial_dump_path_ = (dir / "dump").string();
  config.delay_ = 100000;
  config.sensor_flags_.with_gzip = true;
  config.multicast_config_.listen_address_ = "127.0.0.1";
  config.multicast_config_.config_path_ = (dir / "configuration.xml").string();
  const std::vector<std::string> packets = BigPackets(60);  // 3.5 MB in all
  std::ostringstream log;
  Log::Logger logger(log, false);
  Feedhound sensor(config, logger);
  sensor.SetReceiveBufSize(4 << 20);
  sensor.Run();
  {
    MulticastSender sender(connection.ip, connection.port);
    for (const auto& p : packets) {
      sender.Send(p);
      std::this_thread::sleep_for(1ms);  // within what a small receive buffer holds
    }
  }
  ASSERT_TRUE(WaitUntilTakenFromUdpPort(connection.port));
  sensor.Stop();

  fs::path file;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "dump")) {
    if (entry.path().extension() == ".gz") file = entry.path();
  }
  const Gunzipped inflated = Gunzip(ReadFile(file));
  EXPECT_TRUE(inflated.complete) << "the gzip file is not complete when Stop returns";
  std::string sent;
  for (const auto& p : packets) sent += p;
  EXPECT_TRUE(inflated.bytes == sent) << inflated.bytes.size() << " bytes of " << sent.size();
}

// The gzip writer threads are shared by every connection. With their blocks
// held (a test hook standing for compressors on busy cores) on more
// connections than there are threads, a stop still ends within the streams'
// end deadline and a second, and every connection's file is whole.
TEST(SensorStop, HeldGzipBlocksOnManyConnectionsDoNotHoldUpTheStop) {
  constexpr int kConnections = 5;     // the writer threads are at most 4
  constexpr int kPerConnection = 20;  // more than a 1 MiB block: one is handed on
  TempDir dir;
  std::vector<FeedConnection> connections;
  for (int c = 0; c < kConnections; ++c) {
    connections.push_back({"Incremental", "A" + std::to_string(c), "UDP/IP", "", UniqueMulticastGroup(),
                           FreeUdpPort()});
  }
  WriteFeedConfig(dir / "configuration.xml", {{"ORDERS", "MKT", "20", connections}});
  ChildProcess program({"/usr/bin/env", "TIDEWATCH_TEST_HOLD_COMPRESSORS_MS=600000", TidewatchBinary(), "dump",
                        "--with_gzip", "--config", (dir / "configuration.xml").string(), "--dump_path",
                        (dir / "dump").string(), "--listen_address", "127.0.0.1", "--receive_buf_size", "4194304",
                        "--delay", "100000"},
                       dir.path());
  const auto files = [&] {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir / "dump", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->path().extension() == ".gz") found.push_back(it->path());
    }
    return found;
  };
  ASSERT_TRUE(WaitFor([&] { return files().size() == kConnections; }, 10s)) << program.Stderr();
  const std::vector<std::string> packets = BigPackets(kPerConnection);
  std::string sent;
  for (const std::string& p : packets) sent += p;
  for (const FeedConnection& c : connections) {
    MulticastSender sender(c.ip, c.port);
    for (const std::string& p : packets) sender.Send(p);
  }
  for (const FeedConnection& c : connections) ASSERT_TRUE(WaitUntilTakenFromUdpPort(c.port));
  const auto start = std::chrono::steady_clock::now();
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(10s), 0) << "the stop waited for the held blocks";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  ASSERT_EQ(files().size(), static_cast<size_t>(kConnections));
  for (const fs::path& file : files()) {
    const Gunzipped inflated = Gunzip(ReadFile(file));
    EXPECT_TRUE(inflated.complete) << file;
    EXPECT_TRUE(inflated.bytes == sent) << file << ": " << inflated.bytes.size() << " bytes of " << sent.size();
  }
}

}  // namespace
