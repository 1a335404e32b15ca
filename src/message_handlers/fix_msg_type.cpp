#include "message_handlers/fix_msg_type.h"

namespace {

using QuickFAST::Messages::Field;
using QuickFAST::Messages::FieldIdentity;
using QuickFAST::Messages::FieldSet;
using QuickFAST::Messages::MessageField;

// The first text field of `set` that `wanted` picks: its own members first,
// then inside its groups (a nested message is a group too), depth first.
template <typename Wanted>
const Field* FindTypeField(const FieldSet& set, const Wanted& wanted) {
  for (const MessageField& member : set) {
    if (member.getField().isString() && wanted(member.identity())) return &member.getField();
  }
  for (const MessageField& member : set) {
    if (!member.getField().isType(QuickFAST::ValueType::GROUP)) continue;
    if (const Field* found = FindTypeField(member.getField().toGroup(), wanted)) return found;
  }
  return nullptr;
}

}  // namespace

std::string FixMsgType(const FieldSet& message) {
  const Field* type = FindTypeField(message, [](const FieldIdentity& f) { return f.id() == "35"; });
  if (type == nullptr) type = FindTypeField(message, [](const FieldIdentity& f) { return f.name() == "MessageType"; });
  return type == nullptr ? std::string() : type->toString();
}
