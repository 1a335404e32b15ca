#pragma once
// Decodes a raw dump file offline: the datagrams of one connection back to
// back, each a VELTA packet that states its own length (`msg_size`), each
// optionally behind an 8-byte receive time stamp. The output is the same JSON
// as the live decoder's.
//
// A record whose `msg_size` is below the 16-byte packet header is skipped and
// counted (one warning line at the end); a file cut inside its last record
// gets one warning line and that record is not decoded. Either makes the
// decode incomplete (`Complete`), which the run reports as a failure once
// every complete record was printed. A packet the codec refuses ends the
// decode with the codec's error.
//
// The input may be a FIFO or a device; Stop ends the decode within one
// record, also while it waits for input, and whenever it waits the lines
// decoded so far are handed on to the output file first.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "message_handlers/message_counter.h"
#include "message_handlers/sensor_message_consumer.h"
#include "receivers/dump_input.h"
#include "receivers/idump_decoder.h"

class SbeDumpDecoder : public IDumpDecoder, public messages::SensorMessageConsumer {
 public:
  static constexpr size_t BUF_SIZE = 65535;  // the largest msg_size there is
  static constexpr size_t kPacketHeaderSize = 16;

  SbeDumpDecoder(receivers::DumpInput ifs, const std::shared_ptr<messages::MsgFormatter>& formatter,
                 std::shared_ptr<MessageCounter>& counter);
  void Run() override;
  void Stop() override;
  bool Complete() const override { return skipped_ == 0 && !cutShort_; }
  ~SbeDumpDecoder() override;
  // Reads what stands in front of each record; nothing in a plain dump.
  virtual void read_preamble() {}

  uint64_t SkippedRecords() const { return skipped_; }
  bool EndedInsideRecord() const { return cutShort_; }

 protected:
  // Reads up to n bytes into `to`; adds what it got to the current record's count.
  size_t ReadRecordBytes(char* to, size_t n);

  receivers::DumpInput ifs_;
  std::atomic<bool> stop_{false};
  std::shared_ptr<MessageCounter> counter_;
  std::vector<char> buf_;
  size_t preambleSize_ = 0;  // bytes in front of each packet
  size_t recordBytes_ = 0;   // bytes of the current record read so far

 private:
  void Records();
  // The warning lines; each is written once, also when an error ends the decode.
  void ReportSkipped();
  void ReportCut(size_t expected);

  uint64_t skipped_ = 0;
  bool skipReported_ = false;
  bool cutShort_ = false;
};

// A dump recorded with the 8-byte receive time (monotonic microseconds, host
// byte order) in front of each datagram; it is printed as "ts".
class SbeDumpDecoderWithTimestamp : public SbeDumpDecoder {
 public:
  SbeDumpDecoderWithTimestamp(receivers::DumpInput ifs, const std::shared_ptr<messages::MsgFormatter>& formatter,
                              std::shared_ptr<MessageCounter>& counter);
  void read_preamble() override;
};
