#pragma once
// One decoded value with its type: an integer of one of the FAST integer
// types, a decimal, a text or byte string, a sequence or a group. Fields are
// plain values; a sequence or group is shared between copies and never changed
// once a consumer may hold it.
//
//   const Field* f = nullptr;
//   if (message.getField(FieldIdentity("MsgSeqNum"), f)) seq = f->toUInt64();

#include <cstdint>
#include <memory>
#include <string>

#include "fast/messages/decimal.h"
#include "fast/messages/field_identity.h"
#include "fast/messages/value_type.h"

namespace QuickFAST {
namespace Messages {

class FieldSet;
class Sequence;
using FieldSetPtr = std::shared_ptr<FieldSet>;
using FieldSetCPtr = std::shared_ptr<const FieldSet>;
using SequencePtr = std::shared_ptr<Sequence>;
using SequenceCPtr = std::shared_ptr<const Sequence>;

class Field {
 public:
  Field() noexcept = default;
  // A copy of a sequence or group shares it, and makes every member inside
  // own a share of its identity (see FieldSet::newTemplateField).
  Field(const Field& other);
  Field& operator=(const Field& other);
  Field(Field&&) noexcept = default;
  Field& operator=(Field&&) noexcept = default;

  static Field createInt32(std::int32_t value);
  static Field createUInt32(std::uint32_t value);
  static Field createInt64(std::int64_t value);
  static Field createUInt64(std::uint64_t value);
  static Field createExponent(std::int32_t value);
  static Field createMantissa(std::int64_t value);
  static Field createLength(std::uint32_t value);
  static Field createDecimal(const Decimal& value);
  static Field createAscii(std::string value);
  static Field createUtf8(std::string value);
  static Field createByteVector(std::string value);
  static Field createBitMap(std::string value);
  static Field createSequence(SequenceCPtr sequence);
  static Field createGroup(FieldSetCPtr group);

  ValueType::Type getType() const noexcept { return type_; }
  bool isType(ValueType::Type type) const noexcept { return type_ == type; }
  bool isDefined() const noexcept { return type_ != ValueType::UNDEFINED; }
  // Any of the integer types (int32, uInt32, int64, uInt64, exponent, mantissa, length).
  bool isInteger() const noexcept;
  // Any of the string types (ascii, unicode, byteVector, bitMap).
  bool isString() const noexcept;

  // Exact reads: each throws UsageError when the field has another type.
  std::int32_t toInt32() const;        // INT32 or EXPONENT
  std::uint32_t toUInt32() const;      // UINT32 or LENGTH
  std::int64_t toInt64() const;        // any integer type, widened
  // Any integer type widened to unsigned 64 bits; a negative value comes back
  // as its two's complement.
  std::uint64_t toUInt64() const;
  Decimal toDecimal() const;           // DECIMAL
  const std::string& toAscii() const;  // ASCII
  const std::string& toUtf8() const;   // UTF8
  const std::string& toByteVector() const;  // BYTEVECTOR
  // The bytes of any string type.
  const std::string& toString() const;
  const Sequence& toSequence() const;
  const SequenceCPtr toSequencePtr() const;
  const FieldSet& toGroup() const;
  const FieldSetCPtr toGroupPtr() const;

  // Same type and value; sequences and groups compare by content.
  friend bool operator==(const Field& a, const Field& b);

  // In-place setters used by the decoder: they reuse this field's storage
  // (string capacity, a sequence or group nobody else holds) across messages.
  void setSigned(ValueType::Type type, std::int64_t value) noexcept {
    type_ = type;
    bits_ = static_cast<std::uint64_t>(value);
  }
  void setUnsigned(ValueType::Type type, std::uint64_t value) noexcept {
    type_ = type;
    bits_ = value;
  }
  void setDecimal(const Decimal& value) noexcept {
    type_ = ValueType::DECIMAL;
    bits_ = static_cast<std::uint64_t>(value.getMantissa());
    exponent_ = value.getExponent();
  }
  // The string to fill; its old contents are gone.
  std::string& setString(ValueType::Type type) {
    type_ = type;
    string_.clear();
    return string_;
  }
  // A whole text, copied only when the field holds another.
  const std::string& setText(ValueType::Type type, const std::string& value) {
    type_ = type;
    if (string_ != value) string_ = value;
    return string_;
  }
  Sequence& setSequence(const FieldIdentityCPtr& lengthIdentity);
  FieldSet& setGroup();
  // Every member of the sequence or group inside, at any depth, owns a share
  // of its identity.
  void shareIdentities() const;

 private:
  void requireType(bool ok, const char* wanted) const;

  ValueType::Type type_ = ValueType::UNDEFINED;
  std::int32_t exponent_ = 0;
  std::uint64_t bits_ = 0;
  std::string string_;
  std::shared_ptr<Sequence> sequence_;
  std::shared_ptr<FieldSet> group_;
};

}  // namespace Messages
}  // namespace QuickFAST
