/*
 * Reads the market data groups of an XML configuration through TinyXML into DataFeed records,
 * refusing names that later become paths, and afterwards checks the ports and addresses of the
 * connections that will be used. ParseConfig loads the file with xml::LoadXmlFile, walks each
 * group and its connection nodes with GetAttribute and ReadValue, and appends to `feeds`.
 * CheckUsedPorts and CheckUsedAddresses then take the finished list and throw
 * std::invalid_argument on the first value they reject. Each port is kept both as written and as a
 * number: the checks report the text, while GetName uses the number.
 */
#include "xml/data_feed.h"

#include <tinyxml.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "utils/ip_address.h"
#include "utils/port.h"
#include "utils/text_buffer.h"
#include "xml/xml_loader.h"

namespace {

// Names from the file become directory and file names under the dump path;
// none may climb out of it or name another place.
void CheckSafeName(const std::string& path, const char* what, const std::string& value) {
  // Only the exact name ".." is refused as a dot name; "..." or "a..b" pass.
  bool safe = value != "..";
  for (unsigned char c : value) {
    // Reading bytes as unsigned keeps UTF-8 bytes above 0x7f from turning negative and being
    // refused by the c < 0x20 test.
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) safe = false;
  }
  if (!safe) {
    throw std::invalid_argument("Unsafe name in configuration file " + path + ": " + what + " \"" +
                                utils::jsonEscape(value) +
                                "\" (names must not hold '/', '\\', control characters or be \"..\")");
  }
}

// "" or "x" give 0 and "12abc" gives 12. No range is checked here; CheckPort judges the text.
int32_t ReadPort(const std::string& text) {
  // Leading blanks and a sign are accepted; conversion stops at the first
  // character that is not a digit; 0 when no digit comes first.
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

void CheckPort(const std::string& path, const DataFeed& feed, const Connection& connection) {
  // Blanks are trimmed from both ends, so " 80\n" is judged as "80".
  std::string_view text = connection.port_text_;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (utils::ParsePort(text)) return;
  // The connection is named like GetName but without the port, since the port is the value being
  // refused.
  throw std::invalid_argument("Bad port in configuration file " + path + ": feed \"" + utils::jsonEscape(feed.name_) +
                              "\", connection \"" + utils::jsonEscape(connection.type_ + "_" + connection.feed_ + "_" +
                                                                     connection.address_) +
                              "\", port \"" + utils::jsonEscape(connection.port_text_) + "\": " + utils::kPortRule +
                              ".");
}

}  // namespace

void CheckUsedPorts(const std::string& path, const DataFeeds& feeds, bool recovery) {
  for (const DataFeed& feed : feeds) {
    // Tracks the feed's first "Historical Replay" connection: with `recovery` only that one is
    // checked as a replay, and later replay connections are checked only if they are "UDP/IP". A
    // first replay that is also UDP is checked once, because of the else.
    const Connection* replay = nullptr;
    for (const Connection& connection : feed.connections_) {
      if (recovery && replay == nullptr && connection.HasHistoricalReplayType()) {
        replay = &connection;
        CheckPort(path, feed, connection);
      } else if (connection.HasUDPProtocol()) {
        CheckPort(path, feed, connection);
      }
    }
  }
}

void CheckUsedAddresses(const std::string& path, const DataFeeds& feeds, bool sourceGiven) {
  // The lambda always throws, so the first bad value ends the whole check.
  const auto refuse = [&path](const DataFeed& feed, const Connection& connection, const char* element,
                              const std::string& value, const char* rule) {
    throw std::invalid_argument("Bad address in configuration file " + path + ": feed \"" +
                                utils::jsonEscape(feed.name_) + "\", connection \"" +
                                utils::jsonEscape(connection.GetName()) + "\", " + element + " \"" +
                                utils::jsonEscape(value) + "\": " + rule + ".");
  };
  for (const DataFeed& feed : feeds) {
    for (const Connection& connection : feed.connections_) {
      if (!connection.HasUDPProtocol()) continue;
      const auto group = utils::ParseIPv4(connection.address_);
      // An empty or unparsable `ip` fails just like a unicast one.
      if (!group || !group->is_multicast()) {
        refuse(feed, connection, "ip", connection.address_, utils::kMulticastGroupRule);
      }
      // With `sourceGiven`, `src-ip` is not looked at, since --src_address replaces it.
      if (!sourceGiven && !utils::ParseIPv4(connection.src_address_)) {
        refuse(feed, connection, "src-ip", connection.src_address_, utils::kIPv4Rule);
      }
    }
  }
}

std::string Connection::GetName() const {
  return type_ + "_" + feed_ + "_" + address_ + "_" + std::to_string(port_);
}

std::optional<Connection> DataFeed::HistoricalReplay() const {
  for (const Connection& c : connections_) {
    // Returns a copy of the connection, not a reference into the vector.
    if (c.HasHistoricalReplayType()) return c;
  }
  return std::nullopt;
}

std::string ReadValue(TiXmlNode* node, const std::string& name) {
  TiXmlElement* child = node->FirstChildElement(name);
  if (child == nullptr) return "";
  TiXmlNode* content = child->FirstChild();
  // An element holding a child element or a comment first, rather than text, reads as "".
  if (content == nullptr || content->ToText() == nullptr) return "";
  return content->ValueStr();
}

std::string GetAttribute(TiXmlElement* element, const std::string& name, const std::string& prefix) {
  const std::string* value = element->Attribute(name);
  // An absent attribute gives "" even with a prefix; a present, empty one gives the prefix alone.
  // So feedType "X", marketID "1" and no marketDepth make the name "X_1".
  if (value == nullptr) return "";
  return prefix + *value;
}

bool ParseConfig(const std::string& path, const std::string& feed, DataFeeds& feeds,
                 Log::LockLogger<std::ostream>& logger, std::stop_token stop) {
  TiXmlDocument doc(path);
  std::string error;
  if (!xml::LoadXmlFile(doc, path, error, stop)) {
    // The message is built before the logger is locked, so the lock covers only the write.
    const std::string text = "Could not load file: " + path + " Error: " + error;
    std::scoped_lock lock(logger);
    logger << Log::Error << text << std::endl;
    return false;
  }

  // A missing "configuration" or "MarketDataGroup" yields null: the loop does not run, and the
  // call returns true with nothing appended.
  TiXmlElement* group = TiXmlHandle(&doc).FirstChild("configuration").FirstChild("MarketDataGroup").ToElement();
  // Every sibling element after the first group is read as a group, whatever its name.
  for (; group != nullptr; group = group->NextSiblingElement()) {
    const std::string feedType = GetAttribute(group, "feedType", "");
    const std::string marketId = GetAttribute(group, "marketID", "_");
    const std::string marketDepth = GetAttribute(group, "marketDepth", "_");
    CheckSafeName(path, "feedType", feedType);
    CheckSafeName(path, "marketID", marketId);
    CheckSafeName(path, "marketDepth", marketDepth);

    DataFeed dataFeed;
    dataFeed.name_ = feedType + marketId + marketDepth;

    if (TiXmlNode* connections = group->FirstChild("connections")) {
      // Every sibling node after the first connection counts, comments included.
      for (TiXmlNode* node = connections->FirstChild("connection"); node != nullptr; node = node->NextSibling()) {
        Connection connection;
        connection.type_ = ReadValue(node, "type");
        connection.feed_ = ReadValue(node, "feed");
        // Connections filtered out here are skipped before their names are checked.
        if (!feed.empty() && connection.feed_ != feed && !connection.HasHistoricalReplayType()) continue;

        connection.protocol_ = ReadValue(node, "protocol");
        connection.src_address_ = ReadValue(node, "src-ip");
        // ReadValue overwrites the member's default with "", so the default is set again for a
        // missing or empty element.
        if (connection.src_address_.empty()) connection.src_address_ = "0.0.0.0";
        connection.address_ = ReadValue(node, "ip");
        connection.port_text_ = ReadValue(node, "port");
        // The number is stored even when the text is bad; CheckUsedPorts judges it later, and only
        // for used connections.
        connection.port_ = ReadPort(connection.port_text_);
        CheckSafeName(path, "connection type", connection.type_);
        CheckSafeName(path, "connection feed", connection.feed_);
        CheckSafeName(path, "connection address", connection.address_);
        // A throw on a later connection or group drops the group being built, while groups already
        // pushed stay in `feeds`.
        dataFeed.connections_.push_back(std::move(connection));
      }
    }
    feeds.push_back(std::move(dataFeed));
  }
  return true;
}
