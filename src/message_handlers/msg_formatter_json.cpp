#include "message_handlers/msg_formatter_json.h"

#include <type_traits>
#include <variant>

namespace messages {

MsgFormatterJSON::MsgFormatterJSON(const std::string& file_name) : MsgFormatter(file_name) {}

MsgFormatterJSON::MsgFormatterJSON(std::ostream& out) : MsgFormatter(out) {}

// Closing here, while this class's Finish is still reachable.
MsgFormatterJSON::~MsgFormatterJSON() { Close(); }

void MsgFormatterJSON::format(receivers::MsgExDataBuffer& buffer) {
  if (buffer.empty()) return;
  // A pending object whose item never came is dropped with it.
  exdata_.clear();
  exdata_.append('{');
  bool first = true;
  while (!buffer.empty()) {
    const auto& [key, value] = buffer.top();
    if (!first) exdata_.append(", ");
    first = false;
    exdata_.append(quotes).append(key).append(quotes).append(": ");
    std::visit(
        [this](const auto& v) {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
            exdata_.appendQuoted(v);
          } else {
            exdata_.appendInt(v);
          }
        },
        value);
    buffer.pop_front();
  }
  exdata_.append('}');
  haveExBuffer_ = true;
}

void MsgFormatterJSON::format(const quarn_pandrel_velta::SbeCoder::SbeDecodeResult& package) {
  WriteLine([&](utils::TextBuffer& text) { quarn_pandrel_velta::AppendPacketJson(text, package); });
}

void MsgFormatterJSON::format(const quarn_pandrel_velta::SbeCoder::SbeResult& package) {
  WriteLine([&](utils::TextBuffer& text) { quarn_pandrel_velta::AppendPacketJson(text, package); });
}

void MsgFormatterJSON::WriteElements(std::string_view elements) {
  WriteLine([&](utils::TextBuffer& text) { text.append(elements); });
}

void MsgFormatterJSON::Finish() {
  if (!is_first_msg) Write("]");
}

}  // namespace messages
