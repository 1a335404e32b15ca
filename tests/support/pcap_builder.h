#pragma once
// Builds pcap captures for tests, the benchmark and the sample tool: the file
// header in any of the four magic forms, records with any lengths, and
// Ethernet (optionally VLAN-tagged), Linux cooked or bare IPv4/UDP frames.
// Header-only, so programs outside the test binary can use it too.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

struct PcapFormat {
  bool nano = false;     // nanosecond fractions (magic a1b23c4d)
  bool swapped = false;  // header fields in the other byte order
  std::uint32_t linktype = 1;
};

struct UdpEndpoints {
  std::array<std::uint8_t, 4> src{10, 1, 2, 3};
  std::array<std::uint8_t, 4> dst{239, 0, 0, 1};
  std::uint16_t sport = 5000;
  std::uint16_t dport = 20000;
};

inline void PutBE16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// An IPv4 header (no options) and a UDP header in front of `payload`.
inline Bytes Ipv4UdpPacket(const Bytes& payload, const UdpEndpoints& ep = {}) {
  Bytes b;
  b.reserve(28 + payload.size());
  b.push_back(0x45);  // version 4, 5 words
  b.push_back(0);
  PutBE16(b, static_cast<std::uint16_t>(28 + payload.size()));
  PutBE16(b, 0x1234);  // identification
  PutBE16(b, 0x4000);  // don't fragment
  b.push_back(64);     // ttl
  b.push_back(17);     // UDP
  PutBE16(b, 0);       // checksum, not looked at
  b.insert(b.end(), ep.src.begin(), ep.src.end());
  b.insert(b.end(), ep.dst.begin(), ep.dst.end());
  PutBE16(b, ep.sport);
  PutBE16(b, ep.dport);
  PutBE16(b, static_cast<std::uint16_t>(8 + payload.size()));
  PutBE16(b, 0);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// An Ethernet frame: addresses, then each VLAN tag (TPID 0x8100 or 0x88a8 with
// a VLAN id), then `etherType` and `body`.
inline Bytes EthernetFrame(const Bytes& body, std::uint16_t etherType = 0x0800,
                           const std::vector<std::uint16_t>& vlanTpids = {}) {
  Bytes b = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  for (std::uint16_t tpid : vlanTpids) {
    PutBE16(b, tpid);
    PutBE16(b, 100);
  }
  PutBE16(b, etherType);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A Linux cooked (SLL) frame.
inline Bytes CookedFrame(const Bytes& body, std::uint16_t protocol = 0x0800) {
  Bytes b = {0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x00};
  PutBE16(b, protocol);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Streams a capture: the file header at construction, then one call per record.
class PcapWriter {
 public:
  PcapWriter(std::ostream& out, PcapFormat format = {}) : out_(out), format_(format) {
    Put32(format.nano ? 0xa1b23c4d : 0xa1b2c3d4);
    Put16(2);
    Put16(4);
    Put32(0);
    Put32(0);
    Put32(65535);
    Put32(format.linktype);
  }

  // One record; `wireLen` defaults to the frame's length (an uncut frame).
  void Record(std::uint32_t sec, std::uint32_t frac, const Bytes& frame,
              std::optional<std::uint32_t> wireLen = std::nullopt) {
    RecordHeader(sec, frac, static_cast<std::uint32_t>(frame.size()),
                 wireLen.value_or(static_cast<std::uint32_t>(frame.size())));
    out_.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }
  void RecordHeader(std::uint32_t sec, std::uint32_t frac, std::uint32_t caplen, std::uint32_t wireLen) {
    Put32(sec);
    Put32(frac);
    Put32(caplen);
    Put32(wireLen);
  }
  // A UDP datagram in the frame the link type calls for.
  void Udp(std::uint32_t sec, std::uint32_t frac, const Bytes& payload, const UdpEndpoints& ep = {}) {
    Bytes ip = Ipv4UdpPacket(payload, ep);
    Record(sec, frac, format_.linktype == 113 ? CookedFrame(ip) : EthernetFrame(ip));
  }
  void Raw(const std::string& bytes) { out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); }

 private:
  // Header fields in the machine's order, or swapped.
  void Put32(std::uint32_t v) {
    if (format_.swapped) v = __builtin_bswap32(v);
    out_.write(reinterpret_cast<const char*>(&v), 4);
  }
  void Put16(std::uint16_t v) {
    if (format_.swapped) v = __builtin_bswap16(v);
    out_.write(reinterpret_cast<const char*>(&v), 2);
  }

  std::ostream& out_;
  PcapFormat format_;
};

// A whole capture in memory.
class PcapBuilder {
 public:
  explicit PcapBuilder(PcapFormat format = {}) : writer_(out_, format) {}
  PcapWriter& writer() { return writer_; }
  PcapBuilder& Udp(std::uint32_t sec, std::uint32_t frac, const Bytes& payload, const UdpEndpoints& ep = {}) {
    writer_.Udp(sec, frac, payload, ep);
    return *this;
  }
  PcapBuilder& Record(std::uint32_t sec, std::uint32_t frac, const Bytes& frame,
                      std::optional<std::uint32_t> wireLen = std::nullopt) {
    writer_.Record(sec, frac, frame, wireLen);
    return *this;
  }
  PcapBuilder& Raw(const std::string& bytes) {
    writer_.Raw(bytes);
    return *this;
  }
  std::string bytes() const { return out_.str(); }

 private:
  std::ostringstream out_;
  PcapWriter writer_;
};

}  // namespace testsupport
