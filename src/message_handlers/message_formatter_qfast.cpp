#include "message_handlers/message_formatter_qfast.h"

#include <string>
#include <type_traits>
#include <variant>

namespace messages {

void MsgFormatterQFast::format(receivers::MsgExDataBuffer& buffer) {
  while (!buffer.empty()) {
    const auto& [key, value] = buffer.top();
    if (key != "ts") Write(key + "=", false);
    displayFieldValue(value);
    Write(" ", false);
    buffer.pop_front();
  }
}

void MsgFormatterQFast::format(const QuickFAST::Messages::Message& message) {
  formatter_.formatMessage(message);
  Write("", true);  // flushes, and notices a failed stream
}

void MsgFormatterQFast::displayFieldValue(const receivers::MsgExDataBuffer::value_t& value) {
  std::visit(
      [this](const auto& v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
          Write(v, false);
        } else {
          Write(std::to_string(v), false);
        }
      },
      value);
}

}  // namespace messages
