#pragma once
// Writes a feed configuration file (configuration / MarketDataGroup /
// connections / connection) for tests that run the sensor.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct FeedConnection {
  std::string type;  // "Incremental", "Snapshot", "Historical Replay", ...
  std::string feed;
  std::string protocol = "UDP/IP";
  std::string srcIp;  // left out of the file when empty
  std::string ip;
  std::uint16_t port = 0;
};

struct FeedGroup {
  std::string feedType, marketId, marketDepth;  // the feed is named feedType_marketId_marketDepth
  std::vector<FeedConnection> connections;
  std::string Name() const { return feedType + "_" + marketId + "_" + marketDepth; }
};

std::string FeedConfigXml(const std::vector<FeedGroup>& groups);
void WriteFeedConfig(const std::filesystem::path& file, const std::vector<FeedGroup>& groups);

// The connection's file stem inside its feed directory: type_feed_ip_port.
std::string ConnectionName(const FeedConnection& connection);

}  // namespace testsupport
