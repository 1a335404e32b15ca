#pragma once
// The feeds of the XML configuration file: one DataFeed per market data group,
// with its connections (multicast channels and the recovery service).

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "log/lock_logger.h"

class TiXmlNode;
class TiXmlElement;

struct Connection {
  std::string type_;                     // "Incremental", "Historical Replay", ...
  std::string feed_;                     // the name the option --feed selects by
  std::string protocol_;                 // "UDP/IP" gets a receiver
  std::string src_address_ = "0.0.0.0";  // source of source-specific membership
  std::string address_;                  // multicast group or server address
  int32_t port_ = 0;
  bool isWriteDump_ = false;
  std::string port_text_;  // the port as written, for the check of a used connection's port

  // type_feed_address_port: the stem of the connection's output file names.
  std::string GetName() const;
  bool HasIncrementalType() const { return type_ == "Incremental"; }
  bool HasUDPProtocol() const { return protocol_ == "UDP/IP"; }
  bool HasHistoricalReplayType() const { return type_ == "Historical Replay"; }
};

struct DataFeed {
  using Connections = std::vector<Connection>;

  std::string name_;  // feedType_marketID_marketDepth, missing parts left out
  Connections connections_;

  // The first "Historical Replay" connection, if any.
  std::optional<Connection> HistoricalReplay() const;
};

using DataFeeds = std::vector<DataFeed>;

// Appends one DataFeed per market data group of the file at `path` to `feeds`.
// `feed` selects the connections of one feed (empty: all); "Historical Replay"
// connections are always kept. A file that cannot be loaded is logged as one
// Error line and gives false. Names that become directory or file names must
// stay inside the dump path: one holding '/', '\', a control character, or a
// feed name "..", throws std::invalid_argument naming the value. A file that
// is a FIFO is waited for until its writer sends it or `stop` is requested
// (StopRequested).
bool ParseConfig(const std::string& path, const std::string& feed, DataFeeds& feeds,
                 Log::LockLogger<std::ostream>& logger, std::stop_token stop = {});

// The port of every connection a sensor uses must be a whole number from 1 to
// 65535 (blanks around it allowed): each "UDP/IP" connection, and with
// `recovery` each feed's first "Historical Replay" connection, which its
// recovery client connects to. Others keep their port as read. Throws
// std::invalid_argument naming the file, the feed, the connection and the value.
void CheckUsedPorts(const std::string& path, const DataFeeds& feeds, bool recovery);

// The addresses of every "UDP/IP" connection must be what its receiver takes:
// its `ip` an IPv4 multicast group, and its `src-ip` an IPv4 address unless
// `sourceGiven` (--src_address replaces every connection's). Throws
// std::invalid_argument naming the file, the feed, the connection, the element
// and the value.
void CheckUsedAddresses(const std::string& path, const DataFeeds& feeds, bool sourceGiven);

// Text of the first child element `name` of `node`; "" when missing, empty or
// not text.
std::string ReadValue(TiXmlNode* node, const std::string& name);
// `prefix` + the attribute's value when present (even empty), else "".
std::string GetAttribute(TiXmlElement* element, const std::string& name, const std::string& prefix);
