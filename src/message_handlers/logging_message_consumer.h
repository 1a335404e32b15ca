#pragma once
// The logging side shared by the program's FAST message consumers: library
// log messages up to a level, and the errors the decoding driver reports,
// become Error lines of the logger; a reported error asks the driver to stop.

#include <mutex>
#include <string>

#include "fast/codecs/message_consumer.h"
#include "log/lock_logger.h"

namespace QuickFAST {
namespace Examples {

class LoggingMessageConsumer : public Codecs::MessageConsumer {
 public:
  explicit LoggingMessageConsumer(Log::Logger& logger) : logger_(logger) {}

  bool wantLog(unsigned short level) override { return logLevel_ >= level; }
  bool logMessage(unsigned short level, const std::string& logMessage) override {
    if (logLevel_ >= level) LogError("", logMessage);
    return true;
  }
  bool reportDecodingError(const std::string& errorMessage) override {
    LogError("Decoding error: ", errorMessage);
    return false;
  }
  bool reportCommunicationError(const std::string& errorMessage) override {
    LogError("Communication error: ", errorMessage);
    return false;
  }

 protected:
  // One Error line: `prefix` directly followed by `text`.
  void LogError(const std::string& prefix, const std::string& text) {
    std::scoped_lock lock(logger_);
    logger_ << Log::Error << prefix << text << std::endl;
  }

  // The highest level of library log messages that is written.
  Common::Logger::LogLevel logLevel_ = Common::Logger::QF_LOG_WARNING;
  Log::Logger& logger_;
};

}  // namespace Examples
}  // namespace QuickFAST
