/*
 * Hands each frame that the PCapReader yields to SbeCoder as one VELTA packet and passes the
 * decoded packet to the formatter. When the output format is tsjson, an extra-fields record goes
 * to the formatter ahead of each packet. That record holds the frame's capture time, its addresses
 * and its ports. Run makes sure reportEnd is called on every way out of the frame walk.
 */
#include "receivers/sbe/sbe_pcap_dump_decoder.h"

#include <stdexcept>

#include "sbe/sbe_coder.h"

namespace receivers {

SbePCapDumpDecoder::SbePCapDumpDecoder(const FeedhoundConfig& config,
                                       const std::shared_ptr<messages::MsgFormatter>& formatter,
                                       std::shared_ptr<MessageCounter>& counter)
    : SensorMessageConsumer(formatter), counter_(counter) {
  show_exdata_ = config.output_file_format_ == VELTA_FORMAT::tsjson;
  reader_.set_usetv32();
  if (!reader_.open(config.dump_file_)) throw std::runtime_error("Can't open pcap file.");
  // This is a static value shared by every Timestamp. AddExData reads it to tell whether tv_usec
  // holds nanoseconds or microseconds.
  PCapReader::Timestamp::tv_nanosec = reader_.nanoTimeStamp();
}

void SbePCapDumpDecoder::Run() {
  // The end-of-run skip lines come however the walk ends: at the end of the
  // capture, on a stop, or on a decoding error.
  try {
    Frames();
  } catch (...) {
    reader_.reportEnd();
    throw;
  }
  reader_.reportEnd();
}

void SbePCapDumpDecoder::Frames() {
  const unsigned char* data = nullptr;
  size_t size = 0;
  PCapReader::Timestamp timestamp;
  while (!stop_ && reader_.read(data, size, timestamp)) {
    // A stop that arrives while read is running drops the frame that was just read.
    if (stop_) return;
    const auto packet = quarn_pandrel_velta::SbeCoder::decode(reinterpret_cast<const char*>(data), size);
    if (show_exdata_) {
      AddExData(timestamp);
      formatter_->format(exfields_);
    }
    formatter_->format(packet);
    counter_->Add(0, 0);
    if (formatter_->Failed()) return;
  }
}

void SbePCapDumpDecoder::AddExData(PCapReader::Timestamp& timestamp) {
  const ip_header* ip = reader_.ipHeader();
  const udp_header* udp = reader_.udpHeader();
  exfields_.clear();
  // The fields are cleared first, so a frame without IP or UDP headers carries no fields left over
  // from the frame before it.
  if (ip == nullptr || udp == nullptr) return;
  // For example, a microsecond capture with tv_sec 2 and tv_usec 500 gives 2*1000000000 + 500*1000
  // = 2000500000 ns.
  const uint64_t fraction = PCapReader::Timestamp::tv_nanosec ? 1 : 1000;
  exfields_.AddUnsigned("ts", uint64_t{timestamp.tv_sec} * 1000000000 + uint64_t{timestamp.tv_usec} * fraction);
  const ip_address& src = ip->saddr;
  const ip_address& dst = ip->daddr;
  exfields_.AddAddress("ip_src", src.byte1, src.byte2, src.byte3, src.byte4);
  exfields_.AddAddress("ip_dst", dst.byte1, dst.byte2, dst.byte3, dst.byte4);
  exfields_.AddUnsigned("port_src", udp->sport);
  exfields_.AddUnsigned("port_dst", udp->dport);
}

}  // namespace receivers
