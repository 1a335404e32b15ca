/*
 * A Field is a tagged value: integers and a decimal's mantissa live as a 64-bit pattern in bits_,
 * the decimal's exponent in exponent_, strings in string_, and sequences and groups behind shared
 * pointers. Typed readers check the tag through requireType and throw UsageError on a mismatch.
 * Copies share a nested sequence or group instead of duplicating it, and call shareIdentities so
 * its members keep their identities alive. The in-place setters reuse a nested sequence or group
 * only while nothing else shares it.
 */
#include "fast/messages/field.h"

#include "fast/common/exceptions.h"
#include "fast/messages/field_set.h"
#include "fast/messages/sequence.h"

namespace QuickFAST {
namespace Messages {

namespace {
Field signedField(ValueType::Type type, std::int64_t value) {
  Field f;
  f.setSigned(type, value);
  return f;
}
Field unsignedField(ValueType::Type type, std::uint64_t value) {
  Field f;
  f.setUnsigned(type, value);
  return f;
}
}  // namespace

// The shared_ptr copies share the nested sequence and group with other; nothing inside them is
// duplicated.
Field::Field(const Field& other)
    : type_(other.type_),
      exponent_(other.exponent_),
      bits_(other.bits_),
      string_(other.string_),
      sequence_(other.sequence_),
      group_(other.group_) {
  shareIdentities();
}

Field& Field::operator=(const Field& other) {
  if (this != &other) {
    type_ = other.type_;
    exponent_ = other.exponent_;
    bits_ = other.bits_;
    string_ = other.string_;
    sequence_ = other.sequence_;
    group_ = other.group_;
    shareIdentities();
  }
  return *this;
}

// Although const, it changes the members of the shared sequence and group, which the non-const
// pointers reach.
void Field::shareIdentities() const {
  if (sequence_) sequence_->shareIdentities();
  if (group_) group_->shareIdentities();
}

// Signed values pass through int64, so a negative int32 or exponent is stored sign-extended: -5
// becomes 0xFFFFFFFFFFFFFFFB.
Field Field::createInt32(std::int32_t value) { return signedField(ValueType::INT32, value); }
Field Field::createUInt32(std::uint32_t value) { return unsignedField(ValueType::UINT32, value); }
Field Field::createInt64(std::int64_t value) { return signedField(ValueType::INT64, value); }
Field Field::createUInt64(std::uint64_t value) { return unsignedField(ValueType::UINT64, value); }
Field Field::createExponent(std::int32_t value) { return signedField(ValueType::EXPONENT, value); }
Field Field::createMantissa(std::int64_t value) { return signedField(ValueType::MANTISSA, value); }
Field Field::createLength(std::uint32_t value) { return unsignedField(ValueType::LENGTH, value); }
Field Field::createDecimal(const Decimal& value) {
  Field f;
  f.setDecimal(value);
  return f;
}

namespace {
Field stringField(ValueType::Type type, std::string value) {
  Field f;
  f.setString(type) = std::move(value);
  return f;
}
}  // namespace

Field Field::createAscii(std::string value) { return stringField(ValueType::ASCII, std::move(value)); }
Field Field::createUtf8(std::string value) { return stringField(ValueType::UTF8, std::move(value)); }
Field Field::createByteVector(std::string value) {
  return stringField(ValueType::BYTEVECTOR, std::move(value));
}
Field Field::createBitMap(std::string value) { return stringField(ValueType::BITMAP, std::move(value)); }

Field Field::createSequence(SequenceCPtr sequence) {
  Field f;
  f.type_ = ValueType::SEQUENCE;
  // The const is cast away to fit the non-const member; a null argument gets a fresh empty
  // sequence, so toSequence never meets a null pointer on a created field.
  f.sequence_ = std::const_pointer_cast<Sequence>(std::move(sequence));
  if (!f.sequence_) f.sequence_ = std::make_shared<Sequence>();
  return f;
}

Field Field::createGroup(FieldSetCPtr group) {
  Field f;
  f.type_ = ValueType::GROUP;
  f.group_ = std::const_pointer_cast<FieldSet>(std::move(group));
  if (!f.group_) f.group_ = std::make_shared<FieldSet>();
  return f;
}

// DECIMAL is not among these, so FieldSet's integer getters refuse a decimal.
bool Field::isInteger() const noexcept {
  switch (type_) {
    case ValueType::INT32:
    case ValueType::UINT32:
    case ValueType::INT64:
    case ValueType::UINT64:
    case ValueType::EXPONENT:
    case ValueType::MANTISSA:
    case ValueType::LENGTH:
      return true;
    default:
      return false;
  }
}

bool Field::isString() const noexcept {
  return type_ == ValueType::ASCII || type_ == ValueType::UTF8 || type_ == ValueType::BYTEVECTOR ||
         type_ == ValueType::BITMAP;
}

void Field::requireType(bool ok, const char* wanted) const {
  if (!ok) {
    throw UsageError(std::string("Field of type ") + ValueType::typeName(type_) + " read as " + wanted);
  }
}

std::int32_t Field::toInt32() const {
  requireType(type_ == ValueType::INT32 || type_ == ValueType::EXPONENT, "int32");
  // Narrowing back through int64 returns the value setSigned stored: the pattern of -5 reads as
  // -5.
  return static_cast<std::int32_t>(static_cast<std::int64_t>(bits_));
}

std::uint32_t Field::toUInt32() const {
  requireType(type_ == ValueType::UINT32 || type_ == ValueType::LENGTH, "uInt32");
  return static_cast<std::uint32_t>(bits_);
}

std::int64_t Field::toInt64() const {
  requireType(isInteger(), "int64");
  // A UINT64 above INT64_MAX comes back negative: 2^63 reads as INT64_MIN.
  return static_cast<std::int64_t>(bits_);
}

std::uint64_t Field::toUInt64() const {
  requireType(isInteger(), "uInt64");
  return bits_;
}

Decimal Field::toDecimal() const {
  requireType(type_ == ValueType::DECIMAL, "decimal");
  return Decimal(static_cast<std::int64_t>(bits_), exponent_);
}

const std::string& Field::toAscii() const {
  requireType(type_ == ValueType::ASCII, "string");
  return string_;
}

const std::string& Field::toUtf8() const {
  requireType(type_ == ValueType::UTF8, "unicode");
  return string_;
}

const std::string& Field::toByteVector() const {
  requireType(type_ == ValueType::BYTEVECTOR, "byteVector");
  return string_;
}

// Among these readers, the only one that reads a BITMAP.
const std::string& Field::toString() const {
  requireType(isString(), "string");
  return string_;
}

const Sequence& Field::toSequence() const {
  requireType(type_ == ValueType::SEQUENCE, "sequence");
  return *sequence_;
}

const SequenceCPtr Field::toSequencePtr() const {
  requireType(type_ == ValueType::SEQUENCE, "sequence");
  // The caller may keep it past the decoder's templates.
  sequence_->shareIdentities();
  // The returned pointer raises use_count above one, so while the caller keeps it a later
  // setSequence builds a new sequence instead of clearing this one.
  return sequence_;
}

const FieldSet& Field::toGroup() const {
  requireType(type_ == ValueType::GROUP, "group");
  return *group_;
}

const FieldSetCPtr Field::toGroupPtr() const {
  requireType(type_ == ValueType::GROUP, "group");
  // As in toSequencePtr: identities are shared, and the caller's copy keeps setGroup from reusing
  // this group.
  group_->shareIdentities();
  return group_;
}

Sequence& Field::setSequence(const FieldIdentityCPtr& lengthIdentity) {
  type_ = ValueType::SEQUENCE;
  // Reuse the old sequence only when no consumer kept a share of it.
  if (!sequence_ || sequence_.use_count() != 1) {
    sequence_ = std::make_shared<Sequence>(lengthIdentity);
  } else {
    sequence_->clear();
    sequence_->setLengthIdentity(lengthIdentity);
  }
  return *sequence_;
}

FieldSet& Field::setGroup() {
  type_ = ValueType::GROUP;
  // Same rule as setSequence: clearing a group that someone else holds would change it under them.
  if (!group_ || group_.use_count() != 1) {
    group_ = std::make_shared<FieldSet>();
  } else {
    group_->clear();
  }
  return *group_;
}

// Only the storage the type uses is compared, so leftovers of an earlier type, such as an old
// string_ under an integer, never count.
bool operator==(const Field& a, const Field& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case ValueType::UNDEFINED:
      return true;
    case ValueType::DECIMAL:
      return a.bits_ == b.bits_ && a.exponent_ == b.exponent_;
    case ValueType::ASCII:
    case ValueType::UTF8:
    case ValueType::BYTEVECTOR:
    case ValueType::BITMAP:
      return a.string_ == b.string_;
    case ValueType::SEQUENCE:
      return *a.sequence_ == *b.sequence_;
    case ValueType::GROUP:
      return *a.group_ == *b.group_;
    default:
      // Integer types compare bits_ alone; exponent_ matters only for DECIMAL.
      return a.bits_ == b.bits_;
  }
}

}  // namespace Messages
}  // namespace QuickFAST
