#pragma once
// Prints decoded FAST messages in the plain text form of the FAST layer, each
// behind its extra data as key=value pairs:
//   TemplateID=2  Type: Logon MessageType[35]=A MsgSeqNum[34]=1 ...<line end>
// The "ts" value stands without its key.

#include <ostream>
#include <sstream>

#include "fast/messages/message_formatter.h"
#include "message_handlers/msg_formatter.h"
#include "receivers/msg_exdata_buffer.h"

namespace messages {

class MsgFormatterQFast : public MsgFormatter {
 public:
  explicit MsgFormatterQFast(std::ostream& out) : MsgFormatter(out), formatter_(text_) {}
  // Closing here, while the stream is still there for the base's flush.
  ~MsgFormatterQFast() override { Close(); }

  using MsgFormatter::format;
  // Writes and removes every entry, each followed by one blank.
  void format(receivers::MsgExDataBuffer& buffer) override;
  void format(const QuickFAST::Messages::Message& message) override;

 private:
  void displayFieldValue(const receivers::MsgExDataBuffer::value_t& value);

  // The text form is built here and written as one item, in order with
  // everything else the base writes.
  std::ostringstream text_;
  QuickFAST::Messages::MessageFormatter formatter_;
};

}  // namespace messages
