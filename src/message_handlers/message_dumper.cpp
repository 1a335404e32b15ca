#include "message_handlers/message_dumper.h"

#include <algorithm>
#include <stdexcept>

#include "message_handlers/dump_block_writer.h"
#include "message_handlers/market_data_packet_header.h"
#include "utils/byte_reader.h"
#include "utils/cut_back.h"

static_assert(MessageDumper::kPacketHeaderSize == sbe::MarketDataPacketHeader::SIZE);

MessageDumper::MessageDumper(const std::string& dumpName, bool isGzip, bool withPreamble, Log::Logger& logger,
                             utils::WriteFailureFlagPtr writeFailure)
    : isGzip_(isGzip),
      preambleSize_(withPreamble ? kPreambleSize : 0),
      fileName_(dumpName + (isGzip ? ".gz" : ".dump")),
      logger_(logger),
      writeFailure_(std::move(writeFailure)) {
  std::ofstream file(fileName_, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!file.is_open()) throw std::invalid_argument("Can't open file:" + fileName_);
  writer_ = std::make_unique<DumpBlockWriter>(std::move(file), isGzip_, [this] { ReportWriteFailure(); });
}

MessageDumper::~MessageDumper() { Close(); }

void MessageDumper::OnMessage(const char* data, size_t size) {
  if (closed_) return;
  std::optional<uint16_t> msgSize;
  // The receiver never hands less than the preamble it wrote.
  const std::size_t length = size - std::min(size, preambleSize_);
  if (size < preambleSize_ || !Framed(data + preambleSize_, length, msgSize)) {
    NotRecorded(Cause::Unframed, length, msgSize);
    return;
  }
  if (!writer_->Append(data, size)) {
    NotRecorded(Cause::Backlog, length, msgSize);
    return;
  }
  EndNotRecordedRun();
}

void MessageDumper::OnTimer() {
  if (!closed_) writer_->HandOnIfHeldTooLong();
}

void MessageDumper::Close() {
  if (closed_) return;
  closed_ = true;
  EndNotRecordedRun();
  writer_->Close();
  // A write that failed (a full disk, the file-size limit) may have left the
  // start of a block behind: cut back to the last whole one, so the file
  // still reads (and inflates) up to there.
  if (writeFailureLogged_) utils::CutBack(fileName_, writer_->WholeBytes());
}

bool MessageDumper::Framed(const char* packet, std::size_t length, std::optional<uint16_t>& msgSize) {
  const utils::ByteReader reader(packet, length);
  if (reader.fits(4, sizeof(uint16_t))) msgSize = utils::loadLE<uint16_t>(reader.data() + 4);
  return length >= kPacketHeaderSize && msgSize == length;
}

void MessageDumper::NotRecorded(Cause cause, std::size_t length, std::optional<uint16_t> msgSize) {
  ++notRecorded_;
  if (run_.cause != cause) {
    EndNotRecordedRun();
    run_ = {cause, 0, length, msgSize};
  }
  ++run_.count;
}

void MessageDumper::EndNotRecordedRun() {
  if (run_.cause == Cause::None) return;
  const NotRecordedRun run = run_;
  run_ = {};
  try {
    std::scoped_lock lock(logger_);
    logger_ << Log::Error << "MessageDumper ERROR " << fileName_ << ": " << run.count
            << (run.count == 1 ? " datagram" : " datagrams") << " not recorded, ";
    if (run.cause == Cause::Backlog) {
      logger_ << (isGzip_ ? "the gzip compressors fell behind" : "the disk writes fell behind") << std::endl;
      return;
    }
    logger_ << "not framed as packets (the first: " << run.firstLength << " bytes, msg_size ";
    if (run.firstMsgSize) {
      logger_ << *run.firstMsgSize;
    } else {
      logger_ << "none";
    }
    logger_ << ")" << std::endl;
  } catch (...) {
    // Logging must not throw out of a handler or a destructor.
  }
}

void MessageDumper::ReportWriteFailure() {
  if (writeFailure_) writeFailure_->Set();
  if (writeFailureLogged_.exchange(true)) return;
  try {
    std::scoped_lock lock(logger_);
    logger_ << Log::Error << "MessageDumper ERROR can't write file: " << fileName_ << std::endl;
  } catch (...) {
    // Logging must not throw out of a handler or a destructor.
  }
}
