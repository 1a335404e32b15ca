/*
 * Builds the sensor's feed configuration XML from FeedGroup descriptions by string concatenation,
 * and writes it to a file through WriteFile. Each group becomes one MarketDataGroup element, and
 * each of its connections becomes one connection element, in the order given.
 */
#include "support/feed_config.h"

#include "support/loopback.h"

namespace testsupport {

std::string FeedConfigXml(const std::vector<FeedGroup>& groups) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration>\n";
  for (const auto& g : groups) {
    xml += "  <MarketDataGroup feedType=\"" + g.feedType + "\" marketID=\"" + g.marketId + "\" marketDepth=\"" +
           g.marketDepth + "\">\n    <connections>\n";
    for (const auto& c : g.connections) {
      xml += "      <connection>\n        <type>" + c.type + "</type>\n        <feed>" + c.feed +
             "</feed>\n        <protocol>" + c.protocol + "</protocol>\n";
      if (!c.srcIp.empty()) xml += "        <src-ip>" + c.srcIp + "</src-ip>\n";
      xml += "        <ip>" + c.ip + "</ip>\n        <port>" + std::to_string(c.port) +
             "</port>\n      </connection>\n";
    }
    xml += "    </connections>\n  </MarketDataGroup>\n";
  }
  return xml + "</configuration>\n";
}

void WriteFeedConfig(const std::filesystem::path& file, const std::vector<FeedGroup>& groups) {
  WriteFile(file, FeedConfigXml(groups));
}

// For example, type "Snapshot", feed "A", ip "x" and port 5000 give "Snapshot_A_x_5000"; a type
// such as "Historical Replay" keeps its space.
std::string ConnectionName(const FeedConnection& c) {
  return c.type + "_" + c.feed + "_" + c.ip + "_" + std::to_string(c.port);
}

}  // namespace testsupport
