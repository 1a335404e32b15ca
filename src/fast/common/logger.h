#pragma once
// The logging side of a FAST message consumer: the decoding driver asks whether
// a message of a level is wanted before it builds the text, and reports
// decoding and communication errors. A false answer asks the driver to stop.

#include <string>

namespace QuickFAST {
namespace Common {

class Logger {
 public:
  // Lower is more important: a consumer that keeps QF_LOG_WARNING writes
  // fatal, serious and warning messages and drops the chatter below.
  enum LogLevel {
    QF_LOG_FATAL = 0,
    QF_LOG_SERIOUS = 1,
    QF_LOG_WARNING = 2,
    QF_LOG_INFO = 3,
    QF_LOG_VERBOSE = 4
  };

  virtual ~Logger() = default;
  virtual bool wantLog(unsigned short level) = 0;
  virtual bool logMessage(unsigned short level, const std::string& logMessage) = 0;
  virtual bool reportDecodingError(const std::string& errorMessage) = 0;
  virtual bool reportCommunicationError(const std::string& errorMessage) = 0;
};

}  // namespace Common
}  // namespace QuickFAST
