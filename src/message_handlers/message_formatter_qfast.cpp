/*
 * Builds each text form in the shared string stream, emptying it first, and hands it to the base's
 * Write as one item.
 */
#include "message_handlers/message_formatter_qfast.h"

#include <variant>

namespace messages {

void MsgFormatterQFast::format(receivers::MsgExDataBuffer& buffer) {
  if (buffer.empty()) return;
  text_.str("");
  while (!buffer.empty()) {
    const auto& [key, value] = buffer.top();
    if (key != "ts") text_ << key << '=';
    displayFieldValue(value);
    text_ << ' ';
    buffer.pop_front();
  }
  Write(text_.str());
}

void MsgFormatterQFast::format(const QuickFAST::Messages::Message& message) {
  text_.str("");
  // formatter_ was built on text_, so the message's text lands there.
  formatter_.formatMessage(message);
  Write(text_.str());
}

void MsgFormatterQFast::displayFieldValue(const receivers::MsgExDataBuffer::value_t& value) {
  std::visit(
      [this](const auto& v) {
        text_ << v;
      },
      value);
}

}  // namespace messages
