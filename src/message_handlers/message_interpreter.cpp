/*
 * For each message, the receive time and the time difference go into the extra-data buffer when
 * one is set, or straight onto the locked output otherwise. The message is then counted and
 * handed, with the buffer, to the formatter. CalcTimeDiff rebuilds the 18-digit SendingTime into a
 * Boost date string before subtracting it from the shifted clock.
 */
#include "message_handlers/message_interpreter.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "message_handlers/decode_sending_time.h"
#include "message_handlers/fix_msg_type.h"
#include "utils/utils.h"

namespace QuickFAST {
namespace Examples {

MessageInterpreter::MessageInterpreter(bool isMcs, bool isTimeDiff, Log::LockWriter<std::ostream>& out,
                                       std::shared_ptr<MessageCounter> pMsgCounter, const std::string& /*name*/,
                                       int64_t /*number*/, const FeedhoundFlags& /*flags*/, Log::Logger& logger,
                                       bool silent, bool checkLogout)
    : LoggingMessageConsumer(logger),
      isMcs_(isMcs),
      isTimeDiff_(isTimeDiff),
      out_(out),
      silent_(silent),
      checkLogout_(checkLogout),
      pMsgCounter_(std::move(pMsgCounter)) {}

MessageInterpreter::~MessageInterpreter() = default;

bool MessageInterpreter::consumeMessage(Messages::Message& /*message*/) {
  throw std::runtime_error("MessageInterpreter::consumeMessage is not implemented!");
}

bool MessageInterpreter::consumeMessage(template_id_t templateId, Messages::Message& message) {
  if (isMcs_) {
    const int64_t ts = utils::timestamp_mcs();
    // Without a buffer, ts goes straight to out_ under its lock, ahead of anything the formatter
    // writes later.
    if (exdata_buffer_) {
      exdata_buffer_->push_back("ts", static_cast<uint64_t>(ts));
    } else {
      std::scoped_lock lock(out_);
      out_ << ts << ' ';
    }
  }
  if (isTimeDiff_) {
    // An unparseable SendingTime yields nothing, so only ts_diff is missing; a SendingTime of
    // another length still gives a diff of 0 from CalcTimeDiff.
    if (const std::optional<int64_t> diff = TimeDiffOrSkip(message)) {
      if (exdata_buffer_) {
        exdata_buffer_->push_back("ts_diff", *diff);
      } else {
        std::scoped_lock lock(out_);
        out_ << *diff << ' ';
      }
    }
  }
  // Add(0, 0) counts the message with zero delays, so the counter's gate-delay count never grows
  // from here.
  if (pMsgCounter_) pMsgCounter_->Add(0, 0);
  if (checkLogout_ && IsLogout(message)) ++logoutCount_;
  // Silent mode or a missing formatter stops here, after the counting, so the counts stay right
  // without any output.
  if (silent_ || !formatter_) return true;
  if (exdata_buffer_) {
    exdata_buffer_->push_back("TemplateID", static_cast<uint64_t>(templateId));
    formatter_->format(*exdata_buffer_);
    // What the formatter did not take (a format that prints nothing) belongs
    // to this message only: kept, it would pile up message after message.
    exdata_buffer_->clear();
  }
  formatter_->format(message);
  return true;
}

std::optional<int64_t> MessageInterpreter::TimeDiffOrSkip(const Messages::Message& message) {
  try {
    return CalcTimeDiff(message);
  } catch (const std::exception& e) {
    std::string sendingTime;
    // The SendingTime is decoded again just for the log line, since CalcTimeDiff's copy is gone
    // with the exception.
    DecodeSendingTime(message, sendingTime);
    LogError("Time difference skipped, the SendingTime " + sendingTime + " does not parse: ", e.what());
    return std::nullopt;
  }
}

void MessageInterpreter::decodingStarted() {}

void MessageInterpreter::decodingStopped() {
  std::scoped_lock lock(out_);
  out_ << "End of data" << std::endl;
}

int64_t MessageInterpreter::CalcTimeDiff(const Messages::Message& message) {
  using namespace boost::posix_time;
  const ptime now = microsec_clock::universal_time() + hours(3);
  std::string text;
  DecodeSendingTime(message, text);
  if (text.size() != 18) return 0;
  // YYMMDDHHMMSSffffff -> 20YY-MM-DD HH:MM:SS.ffffff
  text.insert(0, "20");
  text.insert(4, 1, '-');
  text.insert(7, 1, '-');
  text.insert(10, 1, ' ');
  text.insert(13, 1, ':');
  text.insert(16, 1, ':');
  text.insert(19, 1, '.');
  return (now - time_from_string(text)).total_microseconds();
}

bool IsLogout(const Messages::Message& message) { return FixMsgType(message) == "5"; }

}  // namespace Examples
}  // namespace QuickFAST
