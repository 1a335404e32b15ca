#pragma once
// The pcap reader as the pcap decoder uses it: each payload together with the
// capture time of its record.

#include <cstddef>
#include <cstdint>
#include <string>

#include "receivers/quickfast_pcap_reader.h"

namespace receivers {

using QuickFAST::Communication::ip_address;
using QuickFAST::Communication::ip_header;
using QuickFAST::Communication::udp_header;

class PCapReader : public QuickFAST::Communication::PCapReader {
 public:
  struct Timestamp {
    uint32_t tv_sec = 0;
    uint32_t tv_usec = 0;  // microseconds, or nanoseconds when tv_nanosec
    // Whether the capture being decoded has nanosecond fractions; set by the
    // pcap decoder once it has opened its capture.
    static inline bool tv_nanosec = false;
  };

  using QuickFAST::Communication::PCapReader::read;
  // As read, and the capture time of the record whose payload is returned.
  bool read(const unsigned char*& buffer, size_t& size, Timestamp& timestamp);
};

// The four bytes as decimal numbers joined by ".", in wire order.
std::string IpToString(const ip_address& address);

}  // namespace receivers
