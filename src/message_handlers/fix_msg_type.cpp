#include "message_handlers/fix_msg_type.h"

namespace {

using QuickFAST::Messages::Field;
using QuickFAST::Messages::FieldIdentity;
using QuickFAST::Messages::FieldSet;
using QuickFAST::Messages::MessageField;

// A FIX field's value is text: a byte vector (or bit map) that happens to
// carry the id is not the message type.
bool IsText(const Field& field) {
  return field.isType(QuickFAST::ValueType::ASCII) || field.isType(QuickFAST::ValueType::UTF8);
}

// The first text field of `set` that `wanted` picks: its own members first,
// then inside its groups (a nested message is a group too), depth first.
// Messages come from the decoder, which nests them no deeper than its bound,
// so the recursion is as shallow.
template <typename Wanted>
const Field* FindTypeField(const FieldSet& set, const Wanted& wanted) {
  for (const MessageField& member : set) {
    if (IsText(member.getField()) && wanted(member.identity())) return &member.getField();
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
