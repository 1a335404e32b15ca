#pragma once
// Prints the FIX messages of a recovery exchange as one JSON array: each
// message sent is an object {"request": {...}}, each reply received an object
// {"response": {...}}, members named after fix_tags, one message per line.

#include <list>
#include <ostream>
#include <string>
#include <utility>

#include "message_handlers/msg_formatter.h"

namespace messages {

class MsgFormatterRecoveryJson : public MsgFormatter {
 public:
  // Opens the array at once, so even an exchange that prints nothing leaves "[]".
  explicit MsgFormatterRecoveryJson(std::ostream& out);
  ~MsgFormatterRecoveryJson() override;

  using MsgFormatter::format;
  // A message holding tag 8 (BeginString) was sent by us; any other is a reply.
  // Tag 0 holds the decoded reply text, which is JSON itself and goes in as it
  // is ("[]" when the reply decoded to nothing).
  void format(std::list<std::pair<int, std::string>>& message) override;

 protected:
  // Closes the array.
  void Finish() override;

 private:
  bool is_first_ = true;
};

}  // namespace messages
