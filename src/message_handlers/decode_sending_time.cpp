/*
 * Turns a FAST field into text: DecodeFieldDigits looks the field up by identity and writes an
 * integer as decimal digits or copies a string, and DecodeSendingTime applies it to "SendingTime",
 * ignoring whether it was found.
 */
#include "message_handlers/decode_sending_time.h"

#include <charconv>

bool DecodeFieldDigits(const QuickFAST::Messages::FieldSet& fields, const QuickFAST::Messages::FieldIdentity& name,
                       std::string& text) {
  const QuickFAST::Messages::Field* field = nullptr;
  if (!fields.getField(name, field) || field == nullptr) return false;
  if (field->isInteger()) {
    // 24 bytes hold any 64-bit value in decimal: at most 20 digits plus a minus sign.
    char digits[24];
    const auto type = field->getType();
    // Signed types go through toInt64 so a negative value keeps its sign; the rest through
    // toUInt64 so values above INT64_MAX print whole.
    const bool isSigned = type == QuickFAST::ValueType::INT32 || type == QuickFAST::ValueType::INT64 ||
                          type == QuickFAST::ValueType::EXPONENT || type == QuickFAST::ValueType::MANTISSA;
    const auto end = isSigned ? std::to_chars(digits, digits + sizeof digits, field->toInt64()).ptr
                              : std::to_chars(digits, digits + sizeof digits, field->toUInt64()).ptr;
    text.assign(digits, end);
    return true;
  }
  if (field->isString()) {
    text = field->toString();
    return true;
  }
  return false;
}

void DecodeSendingTime(const QuickFAST::Messages::FieldSet& message, std::string& sendingTime) {
  static const QuickFAST::Messages::FieldIdentity kSendingTime("SendingTime");
  DecodeFieldDigits(message, kSendingTime, sendingTime);
}
