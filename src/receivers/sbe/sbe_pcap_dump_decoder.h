#pragma once
// Decodes a pcap capture offline: the UDP payload of every captured IPv4 frame
// as a VELTA packet, written as the live decoder's JSON; with the format
// "ts-json" each line starts with the capture time in nanoseconds, the
// addresses and the ports of the frame.

#include <atomic>
#include <memory>

#include "feedhound_config.h"
#include "message_handlers/message_counter.h"
#include "message_handlers/sensor_message_consumer.h"
#include "receivers/ex_data_fields.h"
#include "receivers/idump_decoder.h"
#include "receivers/pcap_reader.h"

namespace receivers {

class SbePCapDumpDecoder : public IDumpDecoder, public messages::SensorMessageConsumer {
 public:
  // Opens the capture named by `dump_file_`; std::runtime_error
  // "Can't open pcap file." when it is not a readable capture.
  SbePCapDumpDecoder(const FeedhoundConfig& config, const std::shared_ptr<messages::MsgFormatter>& formatter,
                     std::shared_ptr<MessageCounter>& counter);
  void Run() override;
  void Stop() override { stop_ = true; }
  // Records whose lengths do not fit, or a capture cut inside a record, make
  // the decode incomplete; cut and non-UDP frames do not.
  bool Complete() const override { return reader_.complete(); }

  // Sets the extra fields to "ts", "ip_src", "ip_dst", "port_src", "port_dst"
  // of the last frame (none before the first frame).
  void AddExData(PCapReader::Timestamp& timestamp);

 private:
  void Frames();

  std::atomic<bool> stop_{false};
  PCapReader reader_;
  bool show_exdata_ = false;
  ExDataFields exfields_;
  std::shared_ptr<MessageCounter> counter_;
};

}  // namespace receivers
