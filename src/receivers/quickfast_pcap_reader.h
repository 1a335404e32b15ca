#pragma once
// The program's reader of classic pcap captures: finds the UDP payload of every
// captured IPv4 frame. The capture is read through a bounded window, never
// loaded whole, so a capture of any size is walked in constant memory. A
// returned payload points into that window and stays valid until the next call.
//
// Every length in the file is checked before it is used: a record cut by the
// capture, a frame of another link type with no IPv4 EtherType, a record whose
// lengths do not fit, and a frame that is not an unfragmented IPv4 UDP
// datagram are each skipped and counted, and the file is never read outside
// its own bytes. The first two are reported by the read that skipped them, the
// others once at the end (reportEnd).
//
// Only a regular file is read: the reader needs the capture's size.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fast/common/byte_swapper.h"

namespace QuickFAST {
namespace Communication {

// Four address bytes in wire order.
struct ip_address {
  uint8_t byte1 = 0;
  uint8_t byte2 = 0;
  uint8_t byte3 = 0;
  uint8_t byte4 = 0;
};

// The IPv4 header of the last frame returned, numbers in host order.
struct ip_header {
  uint8_t ver_ihl = 0;
  uint8_t tos = 0;
  uint16_t tlen = 0;
  uint16_t identification = 0;
  uint16_t flags_fo = 0;
  uint8_t ttl = 0;
  uint8_t proto = 0;
  uint16_t crc = 0;
  ip_address saddr;
  ip_address daddr;
};

// The UDP header of the last frame returned, numbers in host order.
struct udp_header {
  uint16_t sport = 0;
  uint16_t dport = 0;
  uint16_t len = 0;
  uint16_t crc = 0;
};

class PCapReader {
 public:
  static constexpr uint32_t kLinkEthernet = 1;
  static constexpr uint32_t kLinkLinuxCooked = 113;
  // libpcap's own limit on a captured frame; larger captured lengths are corrupt.
  static constexpr uint32_t kMaxCapturedLength = 262144;

  PCapReader();
  ~PCapReader();
  PCapReader(const PCapReader&) = delete;
  PCapReader& operator=(const PCapReader&) = delete;

  // Opens and checks the capture; true when it is a readable pcap file.
  bool open(const std::string& filename);
  // Checks the file header again and goes back to the first record.
  bool rewind();
  // The next UDP payload, pointing into the reader's window; false at the end
  // of the file and from then on.
  bool read(const unsigned char*& buffer, size_t& size);
  bool good() const { return ok_; }
  void seek(size_t pos) { pos_ = pos; }

  // The record header layout: 32-bit time fields (16 bytes, the classic form)
  // or 64-bit ones (24 bytes).
  void set_usetv32() { usetv32_ = true; usetv64_ = false; }
  void set_usetv64() { usetv64_ = true; usetv32_ = false; }
  void set_verbose(bool verbose) { verbose_ = verbose; }

  bool nanoTimeStamp() const { return nanoTimeStamp_; }
  uint32_t linkType() const { return linktype_; }
  size_t fileSize() const { return fileSize_; }
  // Headers of the last frame returned; null before the first.
  const ip_header* ipHeader() const { return haveHeaders_ ? &ip_header_ : nullptr; }
  const udp_header* udpHeader() const { return haveHeaders_ ? &udp_header_ : nullptr; }

  // What was skipped so far.
  uint64_t truncatedCount() const { return truncatedTotal_; }
  uint64_t corruptCount() const { return corrupt_; }
  uint64_t notUdpCount() const { return notUdp_; }
  bool endedInsideRecord() const { return cutShort_; }
  // Nothing was passed over that a sound capture does not hold: cut and
  // foreign frames are ordinary, records that do not fit and a cut tail are not.
  bool complete() const { return corrupt_ == 0 && !cutShort_; }
  // The end-of-run warning lines of the skips not reported per read; written
  // once, by the read that reaches the end or by whoever ends the walk early.
  void reportEnd();

 protected:
  // Capture time of the record whose payload was returned last, in host order.
  uint64_t recordSeconds() const { return recSec_; }
  uint64_t recordFraction() const { return recFrac_; }

 private:
  enum class Frame { Payload, NoEtherType, NotUdp, Corrupt };

  size_t recordHeaderSize() const { return usetv64_ ? 24 : 16; }
  // Makes [offset, offset + n) of the file readable in the window; null when
  // the file does not hold those bytes.
  const unsigned char* bytesAt(size_t offset, size_t n);
  Frame takeFrame(const unsigned char* frame, size_t n, const unsigned char*& payload, size_t& size);
  // The file became shorter than it was at opening, so the record at
  // `recordStart` cannot be read: says so with the sizes, and ends the walk.
  void reportShrunk(size_t recordStart);
  void Trace(size_t recordStart, const std::string& what);

  std::FILE* file_ = nullptr;
  std::string fileName_;
  std::vector<unsigned char> window_;
  size_t windowStart_ = 0;  // file offset of window_[0]
  size_t windowLen_ = 0;    // bytes of the file held in the window
  size_t filePos_ = 0;      // where the next fread reads from

  size_t fileSize_ = 0;
  size_t pos_ = 0;
  bool ok_ = false;
  bool usetv32_ = false;
  bool usetv64_ = false;
  uint32_t linktype_ = 0;
  QuickFAST::ByteSwapper swap;
  bool verbose_ = false;
  bool nanoTimeStamp_ = false;
  bool haveHeaders_ = false;
  ip_header ip_header_;
  udp_header udp_header_;

  uint64_t recSec_ = 0;
  uint64_t recFrac_ = 0;
  uint64_t truncatedTotal_ = 0;
  uint64_t corrupt_ = 0;
  uint64_t notUdp_ = 0;
  bool cutShort_ = false;
  bool endReported_ = false;
};

}  // namespace Communication
}  // namespace QuickFAST
