#include "message_handlers/message_dumper.h"

#include <stdexcept>

#include "message_handlers/market_data_packet_header.h"
#include "message_handlers/message_counter.h"
#include "utils/byte_reader.h"

namespace {
constexpr std::streamsize kCompressorBufferSize = 4096;
static_assert(MessageDumper::kPacketHeaderSize == sbe::MarketDataPacketHeader::SIZE);
}  // namespace

MessageDumper::MessageDumper(const std::string& dumpName, std::shared_ptr<MessageCounter> msgCounter, bool isGzip,
                             bool withPreamble, Log::Logger& logger, utils::WriteFailureFlagPtr writeFailure)
    : isGzip_(isGzip),
      preambleSize_(withPreamble ? kPreambleSize : 0),
      compressor_(boost::iostreams::gzip_params(), kCompressorBufferSize),
      msgCounter_(std::move(msgCounter)),
      fileName_(dumpName + (isGzip ? ".gz" : ".dump")),
      logger_(logger),
      writeFailure_(std::move(writeFailure)) {
  of_.open(fileName_, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!of_.is_open()) throw std::invalid_argument("Can't open file:" + fileName_);
  if (isGzip_) {
    filteringOut_.push(compressor_);
    filteringOut_.push(FileSink{&of_});
  }
}

MessageDumper::~MessageDumper() {
  EndUnframedRun();
  if (isGzip_) {
    // Writes the rest of the compressed data and the gzip trailer into of_.
    try {
      filteringOut_.reset();
    } catch (...) {
      ReportWriteFailure();
    }
  }
  if (!of_) ReportWriteFailure();
  of_.close();
  if (of_.fail()) ReportWriteFailure();
}

void MessageDumper::OnMessage(const char* data, size_t size) {
  msgCounter_->Add(0, 0);
  // The receiver never hands less than the preamble it wrote.
  if (size < preambleSize_ || !Framed(data + preambleSize_, size - preambleSize_)) return;
  EndUnframedRun();
  std::ostream& out = isGzip_ ? static_cast<std::ostream&>(filteringOut_) : of_;
  out.write(data, static_cast<std::streamsize>(size));
  if (!out || !of_) ReportWriteFailure();
}

bool MessageDumper::Framed(const char* packet, std::size_t length) {
  const utils::ByteReader reader(packet, length);
  std::optional<uint16_t> msgSize;
  if (reader.fits(4, sizeof(uint16_t))) msgSize = utils::loadLE<uint16_t>(reader.data() + 4);
  if (length >= kPacketHeaderSize && msgSize == length) return true;
  if (unframed_.count++ == 0) {
    unframed_.firstLength = length;
    unframed_.firstMsgSize = msgSize;
  }
  ++notRecorded_;
  return false;
}

void MessageDumper::EndUnframedRun() {
  if (unframed_.count == 0) return;
  const UnframedRun run = unframed_;
  unframed_ = {};
  try {
    std::scoped_lock lock(logger_);
    logger_ << Log::Error << "MessageDumper ERROR " << fileName_ << ": " << run.count
            << (run.count == 1 ? " datagram" : " datagrams") << " not recorded, not framed as packets (the first: "
            << run.firstLength << " bytes, msg_size ";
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
  if (writeFailureLogged_) return;
  writeFailureLogged_ = true;
  if (writeFailure_) writeFailure_->Set();
  try {
    std::scoped_lock lock(logger_);
    logger_ << Log::Error << "MessageDumper ERROR can't write file: " << fileName_ << std::endl;
  } catch (...) {
    // Logging must not throw out of a handler or a destructor.
  }
}
