// What a stopped sensor leaves on disk before it is destroyed: "Stopped" is
// written between the two, so every output must be complete at the stop.

#include <gtest/gtest.h>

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
  std::vector<std::string> packets;
  for (int i = 0; i < 60; ++i) {
    auto packet = velta_test::PacketBuilder::Incremental(static_cast<uint32_t>(i + 1));
    for (int m = 0; m < 1000; ++m) packet.OrderUpdate({.entryId = i * 1000 + m, .price = 100000 + m % 777});
    packets.push_back(packet.BuildString());  // about 58 KB each, 3.5 MB in all
  }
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
  std::this_thread::sleep_for(200ms);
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

}  // namespace
