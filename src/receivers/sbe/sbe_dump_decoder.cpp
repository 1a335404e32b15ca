#include "receivers/sbe/sbe_dump_decoder.h"

#include <cstring>
#include <string>

#include "log/lock_logger.h"
#include "sbe/sbe_coder.h"
#include "utils/byte_reader.h"

SbeDumpDecoder::SbeDumpDecoder(receivers::DumpInput ifs, const std::shared_ptr<messages::MsgFormatter>& formatter,
                               std::shared_ptr<MessageCounter>& counter)
    : SensorMessageConsumer(formatter), ifs_(std::move(ifs)), counter_(counter), buf_(BUF_SIZE, 0) {}

SbeDumpDecoder::~SbeDumpDecoder() = default;

void SbeDumpDecoder::Stop() {
  stop_ = true;
  ifs_.Stop();
}

size_t SbeDumpDecoder::ReadRecordBytes(char* to, size_t n) {
  const size_t got = ifs_.Read(to, n);
  recordBytes_ += got;
  return got;
}

void SbeDumpDecoder::Run() {
  // Input that comes slowly (a FIFO fed as records arrive): each time the
  // input has to be waited for, the lines decoded so far go on to the file,
  // so a record's line is there about as soon as the record came. A regular
  // file never waits and keeps its large blocks.
  ifs_.SetOnWait([this] {
    if (formatter_) formatter_->Handover();
  });
  try {
    Records();
  } catch (...) {
    ReportSkipped();
    throw;
  }
  ReportSkipped();
}

void SbeDumpDecoder::Records() {
  while (!stop_) {
    recordBytes_ = 0;
    read_preamble();
    if (recordBytes_ < preambleSize_) {
      if (recordBytes_ != 0) ReportCut(preambleSize_ + kPacketHeaderSize);
      break;
    }
    if (ReadRecordBytes(buf_.data(), kPacketHeaderSize) < kPacketHeaderSize) {
      // No byte of a new record is the normal end of the file.
      if (recordBytes_ != 0) ReportCut(preambleSize_ + kPacketHeaderSize);
      break;
    }
    const uint16_t msgSize = utils::loadLE<uint16_t>(reinterpret_cast<const uint8_t*>(buf_.data()) + 4);
    if (msgSize < kPacketHeaderSize) {
      // A length that does not even cover the header: the record is the header alone.
      ++skipped_;
      continue;
    }
    const size_t body = msgSize - kPacketHeaderSize;
    if (ReadRecordBytes(buf_.data() + kPacketHeaderSize, body) < body) {
      ReportCut(preambleSize_ + msgSize);
      break;
    }
    const auto packet = quarn_pandrel_velta::SbeCoder::decode(buf_.data(), msgSize);
    formatter_->format(packet);
    counter_->Add(0, 0);
    if (formatter_->Failed()) break;
  }
}

void SbeDumpDecoder::ReportSkipped() {
  if (skipped_ == 0 || skipReported_) return;
  skipReported_ = true;
  Log::ErrorLine("Warning: ignoring " + std::to_string(skipped_) + " records with msg_size below 16.");
}

void SbeDumpDecoder::ReportCut(size_t expected) {
  // A record cut short by a stop request is not a fault of the file.
  if (!ifs_.AtEnd()) return;
  cutShort_ = true;
  Log::ErrorLine("Warning: the dump ends inside a record (" + std::to_string(recordBytes_) + " of " +
                 std::to_string(expected) + " bytes); ignoring it.");
}

SbeDumpDecoderWithTimestamp::SbeDumpDecoderWithTimestamp(receivers::DumpInput ifs,
                                                         const std::shared_ptr<messages::MsgFormatter>& formatter,
                                                         std::shared_ptr<MessageCounter>& counter)
    : SbeDumpDecoder(std::move(ifs), formatter, counter) {
  preambleSize_ = sizeof(uint64_t);
}

void SbeDumpDecoderWithTimestamp::read_preamble() {
  char preamble[sizeof(uint64_t)];
  if (ReadRecordBytes(preamble, sizeof preamble) < sizeof preamble) return;
  uint64_t ts;
  std::memcpy(&ts, preamble, sizeof ts);  // the recording machine's byte order
  receivers::ExDataFields fields;
  fields.AddUnsigned("ts", ts);
  // Held by the formatter until its packet is printed, dropped if none comes.
  formatter_->format(fields);
}
