#pragma once
// Prints the FIX messages of a recovery exchange in their wire form: a message
// we sent as its FIX text (the time stamp, when there is one, as a bare first
// field), a reply as its decoded text alone.

#include <list>
#include <ostream>
#include <string>
#include <utility>

#include "message_handlers/msg_formatter.h"

namespace messages {

class MsgFormatterRecoveryOld : public MsgFormatter {
 public:
  explicit MsgFormatterRecoveryOld(std::ostream& out) : MsgFormatter(out) {}

  using MsgFormatter::format;
  void format(std::list<std::pair<int, std::string>>& message) override;
};

}  // namespace messages
