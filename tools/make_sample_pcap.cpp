// Writes the small capture that `make run` decodes: a few VELTA packets of
// several kinds from two feeds, as UDP datagrams in Ethernet frames.
//
//   make_sample_pcap [output.pcap]     (default samples/velta_sample.pcap)

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/pcap_builder.h"
#include "support/velta_packet_builder.h"

namespace {

// Copies the builder's char bytes into the byte container that the pcap writer takes.
testsupport::Bytes ToBytes(const std::vector<char>& packet) { return testsupport::Bytes(packet.begin(), packet.end()); }

}  // namespace

int main(int argc, char** argv) {
  // With trunc, a capture already at the path is replaced rather than appended to.
  const std::string path = argc > 1 ? argv[1] : "samples/velta_sample.pcap";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::cerr << "Can't open file: " << path << std::endl;
    return 1;
  }
  testsupport::PcapWriter pcap(out, {});
  testsupport::UdpEndpoints feedA;
  feedA.src = {10, 50, 1, 17};
  feedA.dst = {239, 195, 1, 1};
  feedA.sport = 41001;
  feedA.dport = 16001;
  // Feed B keeps A's source address and port and differs only in destination group and port, so
  // the two feeds are told apart by destination.
  testsupport::UdpEndpoints feedB = feedA;
  feedB.dst = {239, 195, 1, 2};
  feedB.dport = 16002;

  const uint32_t second = 1765728000;  // 2025-12-14 16:00:00 UTC
  // Sending times are in nanoseconds: the capture's first second times 10^9, so an offset of
  // 900000 below is 0.9 ms past it.
  const uint64_t sendingBase = uint64_t{second} * 1000000000;
  using velta_test::PacketBuilder;

  // Feed A's packets carry consecutive sequence numbers 101 to 104, and rptSeq for security 77
  // runs 5, 6 here and continues at 7 in the next packet.
  pcap.Udp(second, 1000, ToBytes(PacketBuilder::Incremental(101, sendingBase + 900000, sendingBase + 850000, 64)
                                     .OrderUpdate({.entryId = 42, .price = 125, .size = 3, .securityId = 77,
                                                   .rptSeq = 5})
                                     .OrderUpdate({.entryId = 43, .price = 126, .size = 10, .securityId = 77,
                                                   .rptSeq = 6, .entryType = '1'})
                                     .Build()),
           feedA);
  // The execution continues security 77 at rptSeq 7 after the two updates.
  pcap.Udp(second, 2500, ToBytes(PacketBuilder::Incremental(102, sendingBase + 2400000, sendingBase + 2300000, 64)
                                     .OrderExecution({.entryId = 42, .price = 125, .size = 1, .lastPx = 125,
                                                      .lastQty = 2, .tradeId = 9001, .securityId = 77,
                                                      .rptSeq = 7})
                                     .BestPrices({{.bidPx = 125, .offerPx = 126, .bidSize = 1, .offerSize = 10,
                                                   .securityId = 77}})
                                     .Build()),
           feedA);
  // Feed B has its own numbering, so its single snapshot packet is numbered 7 apart from feed A's.
  pcap.Udp(second, 4000, ToBytes(PacketBuilder::Snapshot(7, sendingBase + 3900000).Heartbeat().Build()), feedB);
  // The capture time moves to the next second with a zero sub-second part, while the packet's
  // first time stays 0.999 s past the base and its second equals the base.
  pcap.Udp(second + 1, 0, ToBytes(PacketBuilder::Incremental(103, sendingBase + 999000000, sendingBase, 64)
                                      .Heartbeat()
                                      .Build()),
           feedA);
  // The arguments 103 and 105 lie on either side of this packet's own number 104.
  pcap.Udp(second + 1, 500000,
           ToBytes(PacketBuilder::Incremental(104, sendingBase + 1000400000, sendingBase + 1000300000, 64)
                       .EmptyBook(103)
                       .SequenceReset(105)
                       .Build()),
           feedA);
  // Closing first flushes the buffer, so a failed write shows in the stream state and is reported
  // instead of being announced as written.
  out.close();
  if (!out) {
    std::cerr << "Can't write file: " << path << std::endl;
    return 1;
  }
  std::cout << "Wrote " << path << std::endl;
  return 0;
}
