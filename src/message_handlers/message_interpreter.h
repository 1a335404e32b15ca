#pragma once
// The program's own FAST message consumer: for each decoded message it puts
// the receive time ("ts"), the time difference ("ts_diff") and the template id
// ("TemplateID") into the shared extra-data buffer and has the shared
// formatter print them and the message. It also counts packets and, when
// asked, Logout messages. A message whose SendingTime is no date is printed
// without its "ts_diff" (and the error logged): it never costs the messages
// that follow it. Once a message went to the formatter, nothing of it stays
// in the buffer, whatever the formatter printed.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "feedhound_config.h"
#include "log/lock_logger.h"
#include "message_handlers/logging_message_consumer.h"
#include "message_handlers/message_counter.h"
#include "message_handlers/sensor_message_consumer.h"

namespace QuickFAST {
namespace Examples {

class MessageInterpreter : public LoggingMessageConsumer, public messages::SensorMessageConsumer {
 public:
  // `isMcs`: a monotonic receive time "ts" per message; `isTimeDiff`: the
  // time difference "ts_diff" to the message's SendingTime; `out` takes
  // those values when there is no extra-data buffer, and the end-of-data
  // line; `silent`: count only; `checkLogout`: count Logout messages. The
  // text, number and flags are not used (the argument list is that of the
  // gap hunter, so both are built alike).
  MessageInterpreter(bool isMcs, bool isTimeDiff, Log::LockWriter<std::ostream>& out,
                     std::shared_ptr<MessageCounter> pMsgCounter, const std::string& name, int64_t number,
                     const FeedhoundFlags& flags, Log::Logger& logger, bool silent, bool checkLogout);
  ~MessageInterpreter() override;

  uint64_t GetLogoutCount() const { return logoutCount_; }

  // Not supported: messages must come with their template id.
  bool consumeMessage(Messages::Message& message) override;
  bool consumeMessage(template_id_t templateId, Messages::Message& message) override;
  void decodingStarted() override;
  void decodingStopped() override;

  // Now (UTC + 3 hours, the feed's clock) minus the message's 18-digit
  // SendingTime YYMMDDHHMMSSffffff, in microseconds; negative when the
  // message is stamped later than now; 0 without such a SendingTime.
  static int64_t CalcTimeDiff(const Messages::Message& message);

 private:
  // CalcTimeDiff, or nothing when the SendingTime is no date (a month 13):
  // that is logged, and the message goes on without its time difference.
  std::optional<int64_t> TimeDiffOrSkip(const Messages::Message& message);

  bool isMcs_;
  bool isTimeDiff_;
  Log::LockWriter<std::ostream>& out_;
  uint64_t logoutCount_ = 0;
  bool silent_;
  bool checkLogout_;
  std::shared_ptr<MessageCounter> pMsgCounter_;
};

// Whether the message's FIX type (FixMsgType) is exactly "5": a FIX Logout.
bool IsLogout(const Messages::Message& message);

}  // namespace Examples
}  // namespace QuickFAST
