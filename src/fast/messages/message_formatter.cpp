/*
 * Writes a decoded message as plain text to the stream it was given: formatMessage resets the line
 * state, writes the application type, walks the members through formatFields and formatField, and
 * ends with a line break. These methods share two flags. lineStarted_ makes separate put one blank
 * before the next scalar, and afterBlock_ sends the first scalar after a sequence or group to a
 * fresh line. indent_ counts nesting levels, and newline writes two blanks per level.
 */
#include "fast/messages/message_formatter.h"

#include <string>

namespace QuickFAST {
namespace Messages {

void MessageFormatter::formatMessage(const Message& message) {
  // Reset so that state left by the previous message adds no stray blank or line break.
  lineStarted_ = false;
  afterBlock_ = false;
  if (!message.getApplicationType().empty()) {
    out_ << " Type: ";
    if (!message.getApplicationTypeNs().empty()) out_ << message.getApplicationTypeNs() << '.';
    out_ << message.getApplicationType();
    lineStarted_ = true;
  }
  formatFields(message);
  newline();
}

void MessageFormatter::newline() {
  out_ << '\n' << std::string(indent_ * 2, ' ');
  lineStarted_ = false;
  afterBlock_ = false;
}

void MessageFormatter::separate() {
  if (lineStarted_) out_ << ' ';
  lineStarted_ = true;
}

void MessageFormatter::formatFields(const FieldSet& fields) {
  for (const MessageField& member : fields) formatField(member);
}

void MessageFormatter::formatField(const MessageField& member) {
  const Field& field = member.getField();
  if (field.isType(ValueType::SEQUENCE)) {
    const Sequence& sequence = field.toSequence();
    // The header line stays at the outer indentation, and only the entries move in one level: at
    // level 0 the header starts the line and each [i] follows two blanks.
    newline();
    const FieldIdentity& length = *sequence.getLengthIdentity();
    out_ << member.name() << ": " << length.name() << '[' << length.id() << "]=" << sequence.size();
    ++indent_;
    std::size_t index = 0;
    for (const FieldSetPtr& entry : sequence) {
      newline();
      out_ << '[' << index++ << ']';
      lineStarted_ = true;
      formatFields(*entry);
    }
    --indent_;
    afterBlock_ = true;
    return;
  }
  if (field.isType(ValueType::GROUP)) {
    // Raised before the line break, unlike a sequence, so the group's own name line is indented
    // too.
    ++indent_;
    newline();
    out_ << member.name() << '[' << member.identity().id() << "]:";
    lineStarted_ = true;
    formatFields(field.toGroup());
    --indent_;
    afterBlock_ = true;
    return;
  }
  // Scalars after a sequence or group go back to the outer line.
  if (afterBlock_) newline();
  separate();
  out_ << member.name() << '[' << member.identity().id() << "]=";
  displayFieldValue(field);
}

void MessageFormatter::displayFieldValue(const Field& field) {
  switch (field.getType()) {
    case ValueType::INT32:
    case ValueType::INT64:
    case ValueType::EXPONENT:
    case ValueType::MANTISSA:
      out_ << field.toInt64();
      break;
    case ValueType::UINT32:
    case ValueType::UINT64:
    case ValueType::LENGTH:
      out_ << field.toUInt64();
      break;
    case ValueType::DECIMAL:
      out_ << field.toDecimal().toString();
      break;
    case ValueType::ASCII:
    case ValueType::UTF8:
      out_ << field.toString();
      break;
    case ValueType::BYTEVECTOR:
    case ValueType::BITMAP: {
      static const char kHex[] = "0123456789abcdef";
      // Two lowercase hex digits per byte, high half first: byte 165 prints as a5.
      for (unsigned char c : field.toString()) out_ << kHex[c >> 4] << kHex[c & 15];
      break;
    }
    default:
      out_ << "unknown";
      break;
  }
}

}  // namespace Messages
}  // namespace QuickFAST
