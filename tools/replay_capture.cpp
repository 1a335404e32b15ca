// Replays the UDP datagrams of a pcap capture to their multicast groups and
// ports through the loopback interface, so that a sensor started with
// --listen_address 127.0.0.1 receives them on this machine:
//
//   replay_capture [capture.pcap] [gap_ms]    (default samples/velta_sample.pcap, 10 ms)
//
// Nothing leaves the machine: datagrams go out on 127.0.0.1 with multicast
// loop on and a time-to-live of 0, and a datagram whose destination is not a
// multicast group is skipped rather than sent to that address.

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "receivers/pcap_reader.h"

int main(int argc, char** argv) {
  namespace ip = boost::asio::ip;
  const std::string path = argc > 1 ? argv[1] : "samples/velta_sample.pcap";
  const int gapMs = argc > 2 ? std::atoi(argv[2]) : 10;

  receivers::PCapReader reader;
  reader.set_usetv32();
  if (!reader.open(path)) {
    std::cerr << "Can't open pcap file: " << path << std::endl;
    return 1;
  }

  boost::asio::io_context io;
  ip::udp::socket socket(io, ip::udp::v4());
  socket.set_option(ip::multicast::outbound_interface(ip::address_v4::loopback()));
  socket.set_option(ip::multicast::enable_loopback(true));
  socket.set_option(ip::multicast::hops(0));

  size_t sent = 0, skipped = 0, portZero = 0;
  const unsigned char* data = nullptr;
  size_t size = 0;
  while (reader.read(data, size)) {
    const auto& to = reader.ipHeader()->daddr;
    const ip::address_v4 group({to.byte1, to.byte2, to.byte3, to.byte4});
    if (!group.is_multicast()) {
      ++skipped;
      continue;
    }
    // No datagram can be sent to port 0: the system refuses it.
    if (reader.udpHeader()->dport == 0) {
      ++portZero;
      continue;
    }
    if (sent > 0 && gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    boost::system::error_code ec;
    socket.send_to(boost::asio::buffer(data, size), ip::udp::endpoint(group, reader.udpHeader()->dport), 0, ec);
    if (ec) {
      std::cerr << "Can't send " << size << " bytes to " << group.to_string() << ":" << reader.udpHeader()->dport
                << ": " << ec.message() << std::endl;
      return 1;
    }
    std::cout << "sent " << size << " bytes to " << group.to_string() << ":" << reader.udpHeader()->dport
              << std::endl;
    ++sent;
  }
  std::cout << "Replayed " << sent << " datagrams of " << path;
  if (skipped > 0) std::cout << "; skipped " << skipped << " not sent to a multicast group";
  if (portZero > 0) std::cout << "; skipped " << portZero << " sent to port 0";
  std::cout << std::endl;
  return 0;
}
