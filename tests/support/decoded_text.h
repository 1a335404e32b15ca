#pragma once
// Packets for the recorded-file tests with their decoded JSON text written out
// by hand, so whole output files can be compared with an independent
// expectation.

#include <cstdint>
#include <string>
#include <vector>


namespace testsupport {

struct PacketAndText {
  std::vector<char> bytes;
  std::string text;
};

// An incremental packet holding one Heartbeat.
PacketAndText HeartbeatPacket(std::uint32_t seq);
// An incremental packet with one OrderUpdate (the codec's worked example).
PacketAndText OrderUpdatePacket();
// A snapshot packet holding one Heartbeat.
PacketAndText SnapshotHeartbeatPacket(std::uint32_t seq);
// An OrderUpdate whose MDUpdateAction byte the schema does not know: it
// decodes, but printing it fails.
std::vector<char> UnprintablePacket();

// The lines of a decoded output file: "[" + lines joined by ",\n" + "]".
inline std::string JsonFile(const std::vector<std::string>& lines) {
  if (lines.empty()) return "";
  std::string out = "[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += ",\n";
    out += lines[i];
  }
  return out + "]";
}

}  // namespace testsupport
