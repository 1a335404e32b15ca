#include "recovery/message_formatter_rold.h"

#include <algorithm>

#include "recovery/fix_tags.h"

namespace messages {

void MsgFormatterRecoveryOld::format(std::list<std::pair<int, std::string>>& message) {
  const bool request =
      std::any_of(message.begin(), message.end(), [](const auto& field) { return field.first == 8; });
  std::string text;
  if (request) {
    for (const auto& [tag, value] : message) {
      if (tag != 9999) text.append(std::to_string(tag)).push_back('=');
      text.append(value).push_back(cSOH);
    }
  } else {
    // A reply prints as the text it decoded to; its time stamp is left out.
    for (const auto& [tag, value] : message) {
      if (tag == 0) text.append(value);
    }
  }
  Write(text);
}

}  // namespace messages
