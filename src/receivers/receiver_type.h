#pragma once
// The run modes and their names, as typed on the command line.

#include <array>
#include <cstdint>
#include <string>

enum class SENSOR_MODES : int32_t {
  decode = 0,        // decode the multicast feeds to JSON, or a recorded file with --file
  dump = 1,          // record the raw datagrams of the multicast feeds
  analyse = 2,       // has options and a setup chain, but no mode word selects it
  tcp_recovery = 3,  // fetch one range of messages from a recovery server
  unknow = 4,        // no mode chosen yet
};

// Indexed by SENSOR_MODES.
inline const std::array<std::string, 5> MODES = {"decode", "dump", "analyse", "tcp_recovery", "unknow"};

inline const std::string& ModeName(SENSOR_MODES mode) { return MODES[static_cast<std::size_t>(mode)]; }
