#include "receivers/pcap_reader.h"

#include <charconv>

namespace receivers {

bool PCapReader::read(const unsigned char*& buffer, size_t& size, Timestamp& timestamp) {
  if (!read(buffer, size)) return false;
  timestamp.tv_sec = static_cast<uint32_t>(recordSeconds());
  timestamp.tv_usec = static_cast<uint32_t>(recordFraction());
  return true;
}

std::string IpToString(const ip_address& address) {
  // Called twice per packet: no buffer of its own on the heap.
  char text[16];
  char* p = text;
  for (uint8_t byte : {address.byte1, address.byte2, address.byte3, address.byte4}) {
    if (p != text) *p++ = '.';
    p = std::to_chars(p, text + sizeof text, byte).ptr;
  }
  return std::string(text, p);
}

}  // namespace receivers
