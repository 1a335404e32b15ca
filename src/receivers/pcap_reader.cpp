#include "receivers/pcap_reader.h"

#include "utils/text_buffer.h"

namespace receivers {

bool PCapReader::read(const unsigned char*& buffer, size_t& size, Timestamp& timestamp) {
  if (!read(buffer, size)) return false;
  timestamp.tv_sec = static_cast<uint32_t>(recordSeconds());
  timestamp.tv_usec = static_cast<uint32_t>(recordFraction());
  return true;
}

std::string IpToString(const ip_address& address) {
  utils::TextBuffer text;
  text.appendInt(address.byte1).append('.').appendInt(address.byte2).append('.');
  text.appendInt(address.byte3).append('.').appendInt(address.byte4);
  return text.str();
}

}  // namespace receivers
