/*
 * A FieldSet keeps its members in the slots of fields_, of which only the first used_ count, while
 * slots_ tracks the vector's size. Look-ups scan those members in order, and each typed getter
 * checks the type first, so a missing or mistyped field returns false instead of throwing.
 */
#include "fast/messages/field_set.h"

#include "fast/messages/sequence.h"

namespace QuickFAST {
namespace Messages {

// Copy-assigning into the new slot shares a sequence or group value and its identities, through
// Field::operator=.
void FieldSet::addField(const FieldIdentityCPtr& identity, const Field& value) {
  newField(identity) = value;
}

// Resizing may move the vector, so Field pointers taken from getField before it may be
// invalidated.
void FieldSet::grow(std::size_t slots) {
  fields_.resize(slots);
  slots_ = fields_.size();
}

void FieldSet::shareIdentities() {
  for (MessageField& member : fields_) {
    member.owner_ = member.share();
    member.field_.shareIdentities();
  }
}

bool FieldSet::getField(const FieldIdentity& identity, const Field*& value) const noexcept {
  // The first match wins when names repeat; a query with an empty namespace matches a member of
  // any namespace.
  for (std::size_t i = 0; i < used_; ++i) {
    if (fields_[i].identity_->matches(identity)) {
      value = &fields_[i].field_;
      return true;
    }
  }
  return false;
}

bool FieldSet::isPresent(const FieldIdentity& identity) const noexcept {
  const Field* ignored = nullptr;
  return getField(identity, ignored);
}

bool FieldSet::getUnsignedInteger(const FieldIdentity& identity, std::uint64_t& value) const {
  const Field* f = nullptr;
  // The isInteger check keeps toUInt64 from throwing, and value is left unchanged when false is
  // returned.
  if (!getField(identity, f) || !f->isInteger()) return false;
  value = f->toUInt64();
  return true;
}

bool FieldSet::getSignedInteger(const FieldIdentity& identity, std::int64_t& value) const {
  const Field* f = nullptr;
  if (!getField(identity, f) || !f->isInteger()) return false;
  value = f->toInt64();
  return true;
}

bool FieldSet::getString(const FieldIdentity& identity, std::string& value) const {
  const Field* f = nullptr;
  if (!getField(identity, f) || !f->isString()) return false;
  value = f->toString();
  return true;
}

bool FieldSet::getDecimal(const FieldIdentity& identity, Decimal& value) const {
  const Field* f = nullptr;
  if (!getField(identity, f) || !f->isType(ValueType::DECIMAL)) return false;
  value = f->toDecimal();
  return true;
}

bool FieldSet::getSequence(const FieldIdentity& identity, const Sequence*& value) const {
  const Field* f = nullptr;
  if (!getField(identity, f) || !f->isType(ValueType::SEQUENCE)) return false;
  value = &f->toSequence();
  return true;
}

bool FieldSet::getGroup(const FieldIdentity& identity, const FieldSet*& value) const {
  const Field* f = nullptr;
  if (!getField(identity, f) || !f->isType(ValueType::GROUP)) return false;
  value = &f->toGroup();
  return true;
}

void FieldSet::setApplicationType(const std::string& type, const std::string& typeNamespace) {
  // Assigning only on a change leaves each string untouched when the type is the same.
  if (applicationType_ != type) applicationType_ = type;
  if (applicationTypeNs_ != typeNamespace) applicationTypeNs_ = typeNamespace;
}

bool operator==(const FieldSet& a, const FieldSet& b) {
  if (a.used_ != b.used_ || a.applicationType_ != b.applicationType_ ||
      a.applicationTypeNs_ != b.applicationTypeNs_) {
    return false;
  }
  for (std::size_t i = 0; i < a.used_; ++i) {
    const MessageField& x = a.fields_[i];
    const MessageField& y = b.fields_[i];
    // Members are compared by position, identities by name and namespace only, so the same fields
    // in another order are unequal.
    if (!x.identity().sameField(y.identity()) || !(x.getField() == y.getField())) return false;
  }
  return true;
}

}  // namespace Messages
}  // namespace QuickFAST
