#include "message_handlers/message_dumper.h"

#include <stdexcept>

#include "message_handlers/message_counter.h"

namespace {
constexpr std::streamsize kCompressorBufferSize = 4096;
}

MessageDumper::MessageDumper(const std::string& dumpName, std::shared_ptr<MessageCounter> msgCounter, bool isGzip,
                             Log::Logger& logger)
    : isGzip_(isGzip),
      compressor_(boost::iostreams::gzip_params(), kCompressorBufferSize),
      msgCounter_(std::move(msgCounter)),
      fileName_(dumpName + (isGzip ? ".gz" : ".dump")),
      logger_(logger) {
  of_.open(fileName_, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!of_.is_open()) throw std::invalid_argument("Can't open file:" + fileName_);
  if (isGzip_) {
    filteringOut_.push(compressor_);
    filteringOut_.push(FileSink{&of_});
  }
}

MessageDumper::~MessageDumper() {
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
  std::ostream& out = isGzip_ ? static_cast<std::ostream&>(filteringOut_) : of_;
  out.write(data, static_cast<std::streamsize>(size));
  if (!out || !of_) ReportWriteFailure();
}

void MessageDumper::ReportWriteFailure() {
  if (writeFailureLogged_) return;
  writeFailureLogged_ = true;
  try {
    std::scoped_lock lock(logger_);
    logger_ << Log::Error << "MessageDumper ERROR can't write file: " << fileName_ << std::endl;
  } catch (...) {
    // Logging must not throw out of a handler or a destructor.
  }
}
