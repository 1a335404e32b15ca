/*
 * Walks a classic pcap capture record by record and hands out the UDP payload of each usable IPv4
 * frame. open sizes the file and a read window, rewind checks the 24-byte file header and sets
 * byte order, time unit and link type, and each read parses record headers until takeFrame finds a
 * payload. All file access goes through bytesAt, which keeps a sliding window in step with the
 * stdio position, so records read in order cost one fread per window fill. Skips are counted in
 * members that reportEnd turns into warning lines once; cut frames are reported by the read that
 * met them.
 */
#include "receivers/quickfast_pcap_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "log/lock_logger.h"
#include "utils/byte_reader.h"

namespace QuickFAST {
namespace Communication {

namespace {

// The classic pcap file header: magic, two version numbers, zone, accuracy, snap length and link
// type, 4+2+2+4+4+4+4 bytes.
constexpr size_t kFileHeaderSize = 24;
// Holds the largest record (header plus kMaxCapturedLength) several times over.
constexpr size_t kWindowSize = 1 << 20;

// EtherTypes are compared after a big-endian read, so they are written as they appear on the wire.
constexpr uint16_t kEtherTypeIPv4 = 0x0800;
constexpr uint16_t kEtherTypeVlan = 0x8100;   // 802.1Q
constexpr uint16_t kEtherTypeQinQ = 0x88a8;   // 802.1ad
constexpr uint16_t kEtherTypeQinQOld = 0x9100;
constexpr uint8_t kProtoUdp = 17;
// An IPv4 header without options; the IHL field may make it longer, up to 15 words or 60 bytes.
constexpr size_t kIpMinHeader = 20;
constexpr size_t kUdpHeader = 8;

// A header field in the machine's byte order; `swap` then fixes a foreign file.
template <typename T>
T Native(utils::ByteReader& r) {
  T v;
  // Copies the bytes rather than casting the pointer, since a record header in the window may sit
  // at any alignment.
  std::memcpy(&v, r.take(sizeof(T), "pcap record header"), sizeof(T));
  return v;
}

// Seeks by a 64-bit offset on Windows and by off_t elsewhere; returns 0 on success, as fseek does.
int SeekTo(std::FILE* file, size_t offset) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET);
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
}

}  // namespace

PCapReader::PCapReader() = default;

PCapReader::~PCapReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool PCapReader::open(const std::string& filename) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  // Only a regular file has a size to walk; opening a FIFO would wait for its writer.
  const auto status = std::filesystem::status(filename, ec);
  // A path that does not exist passes this check and fails at fopen instead; a directory or FIFO
  // is refused here.
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    Log::ErrorLine("Get file size error. File " + filename);
    return false;
  }
  file_ = std::fopen(filename.c_str(), "rb");
  if (file_ == nullptr) return false;
  fileName_ = filename;
  const auto size = std::filesystem::file_size(filename, ec);
  if (ec) {
    Log::ErrorLine("Get file size error. File " + filename);
    return false;
  }
  fileSize_ = static_cast<size_t>(size);
  // A small capture needs no more window than its own size.
  window_.assign(std::min(kWindowSize, fileSize_), 0);
  // The window starts empty with the stream at offset 0, the state bytesAt expects.
  windowStart_ = windowLen_ = filePos_ = 0;
  if (SeekTo(file_, 0) != 0) return false;
  return rewind();
}

bool PCapReader::rewind() {
  pos_ = 0;
  ok_ = false;
  // A file shorter than 24 bytes fails here without a read; otherwise the header comes through the
  // window like any record.
  const unsigned char* header = fileSize_ >= kFileHeaderSize ? bytesAt(0, kFileHeaderSize) : nullptr;
  if (header == nullptr) {
    Log::ErrorLine("Invalid pcap file: no header.");
    return false;
  }
  // ok_ stays false on a bad magic, so read returns false at once even though pos_ has moved.
  pos_ = kFileHeaderSize;
  uint32_t magic;
  std::memcpy(&magic, header, sizeof magic);
  // The magic, read in machine order, gives both the file's byte order and its time unit: the
  // swapped forms mean a file of the other byte order, and 0xa1b23c4d marks nanosecond fractions.
  switch (magic) {
    case 0xa1b2c3d4: swap.setSwap(false); nanoTimeStamp_ = false; break;
    case 0xd4c3b2a1: swap.setSwap(true); nanoTimeStamp_ = false; break;
    case 0xa1b23c4d: swap.setSwap(false); nanoTimeStamp_ = true; break;
    case 0x4d3cb2a1: swap.setSwap(true); nanoTimeStamp_ = true; break;
    default:
      Log::ErrorLine("Invalid pcap file: missing magic.");
      return false;
  }
  uint32_t linktype;
  std::memcpy(&linktype, header + 20, sizeof linktype);
  linktype_ = swap(linktype);
  haveHeaders_ = false;
  truncatedTotal_ = corrupt_ = notUdp_ = 0;
  cutShort_ = endReported_ = false;
  ok_ = true;
  return true;
}

const unsigned char* PCapReader::bytesAt(size_t offset, size_t n) {
  // Fast path, written as differences so nothing overflows: with windowStart_ 0, windowLen_ 1000
  // and offset 900, n 100 passes and n 101 does not.
  if (offset >= windowStart_ && offset - windowStart_ <= windowLen_ && n <= windowLen_ - (offset - windowStart_)) {
    return window_.data() + (offset - windowStart_);
  }
  if (file_ == nullptr || n > window_.size()) return nullptr;
  size_t keep = 0;
  // Example: window [0, 1048576), request at 1048000: keep is 576, those bytes move to the front
  // and fread fills the other 1048000, giving [1048000, 2096576) if the file holds them.
  if (offset >= windowStart_ && offset < windowStart_ + windowLen_) {
    // The window always ends where the file position stands, so its tail is
    // the start of the next read.
    keep = windowStart_ + windowLen_ - offset;
    std::memmove(window_.data(), window_.data() + (offset - windowStart_), keep);
  } else if (filePos_ != offset) {
    windowLen_ = 0;
    if (SeekTo(file_, offset) != 0) return nullptr;
    filePos_ = offset;
  }
  windowStart_ = offset;
  windowLen_ = keep;
  const size_t got = std::fread(window_.data() + keep, 1, window_.size() - keep, file_);
  filePos_ += got;
  windowLen_ += got;
  // A short fread at the end of the file yields null rather than a partial range.
  return n <= windowLen_ ? window_.data() : nullptr;
}

bool PCapReader::read(const unsigned char*& buffer, size_t& size) {
  // ok_ is false after the last payload or a failed rewind, so every read past the end returns
  // false without touching the file.
  if (!ok_) return false;
  ok_ = false;
  // Counted per call, so one warning line covers all cut frames skipped on the way to this
  // payload.
  uint64_t truncated = 0;
  const size_t headerSize = recordHeaderSize();
  while (pos_ < fileSize_) {
    const size_t recordStart = pos_;
    const size_t left = fileSize_ - pos_;
    if (left < headerSize) {
      Log::ErrorLine("Warning: the capture ends inside a record header (" + std::to_string(left) + " of " +
                     std::to_string(headerSize) + " bytes); ignoring it.");
      cutShort_ = true;
      break;
    }
    const unsigned char* header = bytesAt(pos_, headerSize);
    if (header == nullptr) {
      reportShrunk(recordStart);
      break;
    }
    utils::ByteReader h(header, headerSize);
    uint64_t sec, frac;
    if (usetv64_) {
      sec = swap(Native<uint64_t>(h));
      frac = swap(Native<uint64_t>(h));
    } else {
      sec = swap(Native<uint32_t>(h));
      frac = swap(Native<uint32_t>(h));
    }
    const uint32_t caplen = swap(Native<uint32_t>(h));
    const uint32_t wirelen = swap(Native<uint32_t>(h));
    const size_t bodyLeft = left - headerSize;
    if (caplen > bodyLeft) {
      Log::ErrorLine("Warning: the capture ends inside a record (" + std::to_string(bodyLeft) + " of " +
                     std::to_string(caplen) + " captured bytes); ignoring it.");
      cutShort_ = true;
      pos_ = fileSize_;
      break;
    }
    // pos_ moves past the record before any skip, so a skipped record is never looked at again: a
    // 16-byte header with caplen 60 at offset 24 puts the next record at 100.
    pos_ += headerSize + caplen;
    if (caplen != wirelen) {
      ++truncated;
      continue;
    }
    // Together with the caplen check above, this keeps every frame within the window's size, so
    // bytesAt can serve it.
    if (caplen > kMaxCapturedLength) {
      ++corrupt_;
      continue;
    }
    const unsigned char* frame = bytesAt(recordStart + headerSize, caplen);
    if (frame == nullptr) {
      reportShrunk(recordStart);
      break;
    }
    const unsigned char* payload = nullptr;
    size_t payloadSize = 0;
    switch (takeFrame(frame, caplen, payload, payloadSize)) {
      case Frame::Payload:
        recSec_ = sec;
        recFrac_ = frac;
        buffer = payload;
        size = payloadSize;
        ok_ = true;
        if (verbose_) Trace(recordStart, std::to_string(payloadSize) + " payload bytes");
        break;
      case Frame::NoEtherType:
        // Skipped like a cut frame, in this call's warning line.
        ++truncated;
        if (verbose_) Trace(recordStart, "no IPv4 EtherType");
        break;
      case Frame::NotUdp:
        ++notUdp_;
        if (verbose_) Trace(recordStart, "not IPv4 UDP");
        break;
      case Frame::Corrupt:
        ++corrupt_;
        if (verbose_) Trace(recordStart, "lengths do not fit");
        break;
    }
    if (ok_) break;
  }
  if (truncated != 0) {
    truncatedTotal_ += truncated;
    Log::ErrorLine("Warning: ignoring " + std::to_string(truncated) + " truncated packets.");
  }
  // Only the call that finds no payload writes the end-of-run warnings.
  if (!ok_) reportEnd();
  return ok_;
}

PCapReader::Frame PCapReader::takeFrame(const unsigned char* frame, size_t n, const unsigned char*& payload,
                                        size_t& size) {
  static constexpr const char* kShort = "pcap frame too short";
  utils::ByteReader r(frame, n);
  // The link header, up to where the IPv4 header begins.
  if (linktype_ == kLinkEthernet || linktype_ == kLinkLinuxCooked) {
    // Ethernet's EtherType follows two 6-byte addresses, at bytes 12-13; the Linux cooked header
    // has its protocol at bytes 14-15, so skipping linkHeader - 2 lands on it in both.
    const size_t linkHeader = linktype_ == kLinkEthernet ? 14 : 16;
    if (!r.has(linkHeader)) return Frame::Corrupt;
    r.skip(linkHeader - 2, kShort);
    uint16_t etherType = r.readBE<uint16_t>(kShort);
    // Each 802.1Q or 802.1ad tag adds 4 bytes, a 2-byte tag field then the next EtherType, so a
    // double-tagged frame loops twice.
    while (etherType == kEtherTypeVlan || etherType == kEtherTypeQinQ || etherType == kEtherTypeQinQOld) {
      if (!r.has(4)) return Frame::Corrupt;
      r.skip(2, kShort);  // the tag's priority and VLAN id
      etherType = r.readBE<uint16_t>(kShort);
    }
    if (etherType != kEtherTypeIPv4) return Frame::NotUdp;
  } else {
    // Unknown link layer: the IPv4 header follows the first IPv4 EtherType.
    size_t at = 0;
    while (at + 2 < n && !(frame[at] == 0x08 && frame[at + 1] == 0x00)) ++at;
    // The scan stops two bytes short of the end, so a match needs at least one byte after it; no
    // match is counted by read with the cut frames.
    if (at + 2 >= n) return Frame::NoEtherType;
    r.skip(at + 2, kShort);
  }

  if (!r.has(kIpMinHeader)) return Frame::Corrupt;
  const size_t ipStart = r.position();
  ip_header ip;
  ip.ver_ihl = r.readByte(kShort);
  ip.tos = r.readByte(kShort);
  ip.tlen = r.readBE<uint16_t>(kShort);
  ip.identification = r.readBE<uint16_t>(kShort);
  ip.flags_fo = r.readBE<uint16_t>(kShort);
  ip.ttl = r.readByte(kShort);
  ip.proto = r.readByte(kShort);
  ip.crc = r.readBE<uint16_t>(kShort);
  const uint8_t* addr = r.take(8, kShort);
  ip.saddr = {addr[0], addr[1], addr[2], addr[3]};
  ip.daddr = {addr[4], addr[5], addr[6], addr[7]};
  // ver_ihl 0x45 is version 4 with a 5-word, 20-byte header; an IHL below 5 or one running past
  // the frame is corrupt.
  if ((ip.ver_ihl >> 4) != 4) return Frame::NotUdp;
  const size_t ipHeaderLen = static_cast<size_t>(ip.ver_ihl & 0x0f) * 4;
  if (ipHeaderLen < kIpMinHeader || !r.fits(ipStart, ipHeaderLen)) return Frame::Corrupt;
  if (ip.proto != kProtoUdp) return Frame::NotUdp;
  // More-fragments flag or a fragment offset: only part of a datagram.
  if ((ip.flags_fo & 0x3fff) != 0) return Frame::NotUdp;
  // Skips any IP options to reach the UDP header.
  r.seek(ipStart + ipHeaderLen, kShort);

  if (!r.has(kUdpHeader)) return Frame::Corrupt;
  udp_header udp;
  udp.sport = r.readBE<uint16_t>(kShort);
  udp.dport = r.readBE<uint16_t>(kShort);
  udp.len = r.readBE<uint16_t>(kShort);
  udp.crc = r.readBE<uint16_t>(kShort);
  // udp.len counts the 8-byte header, so 108 means a 100-byte payload, which must lie within the
  // frame; bytes after it, such as Ethernet padding, are left out.
  if (udp.len < kUdpHeader || !r.has(udp.len - kUdpHeader)) return Frame::Corrupt;

  // Stored only for a frame that yields a payload, so ipHeader and udpHeader always describe the
  // last one returned.
  ip_header_ = ip;
  udp_header_ = udp;
  haveHeaders_ = true;
  payload = r.data() + r.position();
  size = udp.len - kUdpHeader;
  return Frame::Payload;
}

void PCapReader::reportShrunk(size_t recordStart) {
  // The size taken at opening no longer holds: say what the file holds now.
  std::optional<uint64_t> now;
#ifdef _WIN32
  std::error_code ec;
  const auto size = std::filesystem::file_size(fileName_, ec);
  if (!ec) now = size;
#else
  struct stat st {};
  // fstat asks the open descriptor rather than the path, so the size is that of the file being
  // read.
  if (::fstat(::fileno(file_), &st) == 0) now = static_cast<uint64_t>(st.st_size);
#endif
  const std::string from = "; ignoring the records from byte " + std::to_string(recordStart) + " on.";
  // A file as long as at opening means the read or seek itself failed, not that the file shrank.
  if (now && *now < fileSize_) {
    Log::ErrorLine("Warning: the capture became shorter while it was read (" + std::to_string(*now) +
                   " bytes now, " + std::to_string(fileSize_) + " when opened)" + from);
  } else {
    Log::ErrorLine("Warning: the capture could not be read at byte " + std::to_string(recordStart) + from);
  }
  cutShort_ = true;
  pos_ = fileSize_;
}

void PCapReader::reportEnd() {
  // Once per rewind: further reads past the end do not repeat the lines.
  if (endReported_) return;
  endReported_ = true;
  if (corrupt_ != 0) {
    Log::ErrorLine("Warning: ignoring " + std::to_string(corrupt_) + " records whose lengths do not fit.");
  }
  if (notUdp_ != 0) {
    Log::ErrorLine("Warning: ignoring " + std::to_string(notUdp_) +
                   " frames that are not unfragmented IPv4 UDP datagrams.");
  }
}

void PCapReader::Trace(size_t recordStart, const std::string& what) {
  Log::ErrorLine("pcap record at " + std::to_string(recordStart) + ": " + what);
}

}  // namespace Communication
}  // namespace QuickFAST
