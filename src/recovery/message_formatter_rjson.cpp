#include "recovery/message_formatter_rjson.h"

#include <algorithm>

#include "recovery/fix_tags.h"
#include "utils/text_buffer.h"

namespace messages {

namespace {

// The texts of the exchange (settings, range texts) as valid UTF-8, whatever they hold.
constexpr auto kText = utils::TextBuffer::HighBytes::kUtf8;

// A FIX number as JSON wants it: the checksum "022" prints as 22. A value that
// is not a plain integer (the range texts go out as the caller typed them) is
// printed as a string, so the output stays JSON.
void AppendNumber(utils::TextBuffer& text, const std::string& value) {
  const std::size_t sign = (!value.empty() && value[0] == '-') ? 1 : 0;
  const bool digits = value.size() > sign &&
                      std::all_of(value.begin() + sign, value.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) {
    text.appendQuoted(value, kText);
    return;
  }
  std::size_t first = value.find_first_not_of('0', sign);
  if (first == std::string::npos) {
    text.append('0');
    return;
  }
  if (sign) text.append('-');
  text.append(std::string_view(value).substr(first));
}

// The decoded reply: a JSON array already, or nothing when no message decoded.
void AppendReply(utils::TextBuffer& text, const std::string& value) {
  if (value.find_first_not_of(" \t\r\n") == std::string::npos) {
    text.append("[]");
  } else {
    text.append(value);
  }
}

}  // namespace

MsgFormatterRecoveryJson::MsgFormatterRecoveryJson(std::ostream& out) : MsgFormatter(out) { Write("["); }

// Closing here, while this class's Finish is still reachable.
MsgFormatterRecoveryJson::~MsgFormatterRecoveryJson() { Close(); }

void MsgFormatterRecoveryJson::Finish() { Write("]"); }

void MsgFormatterRecoveryJson::format(std::list<std::pair<int, std::string>>& message) {
  utils::TextBuffer text;
  if (!is_first_) text.append(",\n");
  const bool request =
      std::any_of(message.begin(), message.end(), [](const auto& field) { return field.first == 8; });
  text.append(request ? "{\"request\": {" : "{\"response\": {");
  bool first = true;
  for (const auto& [tag, value] : message) {
    if (!first) text.append(", ");
    first = false;
    const auto known = fix_tags.find(tag);
    if (known == fix_tags.end()) {
      // A tag without a name prints under its number, as text.
      text.append('"').appendInt(tag).append("\": ").appendQuoted(value, kText);
      continue;
    }
    text.appendQuoted(known->second.name_, kText).append(": ");
    if (tag == 0) {
      AppendReply(text, value);
    } else if (known->second.is_number_) {
      AppendNumber(text, value);
    } else {
      text.appendQuoted(value, kText);
    }
  }
  text.append("}}");
  Write(text.view());
  is_first_ = false;
}

}  // namespace messages
