#pragma once
// An ordered set of fields: a message, a group or one entry of a sequence.
// Members keep template order; absent optional fields are not members.
//
//   for (const MessageField& member : message) {
//     member.name(); member.identity().id(); member.getField().getType();
//   }
//   std::uint64_t seq;
//   if (message.getUnsignedInteger(FieldIdentity("MsgSeqNum"), seq)) ...

#include <cstddef>
#include <string>
#include <vector>

#include "fast/messages/field.h"

namespace QuickFAST {
namespace Messages {

class MessageField {
 public:
  MessageField() = default;
  MessageField(FieldIdentityCPtr identity, Field field)
      : identity_(identity.get()), owner_(std::move(identity)), field_(std::move(field)) {}
  // A copy owns a share of its identity, even where the original, the
  // decoder's, only refers to the one its template holds.
  MessageField(const MessageField& other)
      : identity_(other.identity_), owner_(other.share()), field_(other.field_) {}
  MessageField& operator=(const MessageField& other) {
    if (this != &other) {
      identity_ = other.identity_;
      owner_ = other.share();
      field_ = other.field_;
    }
    return *this;
  }

  const std::string& name() const noexcept { return identity_->name(); }
  // The identity, with a share of it when the member owns one (a copy's
  // members do); a member the decoder made only refers to it.
  FieldIdentityCPtr getIdentity() const noexcept {
    return owns() ? owner_ : FieldIdentityCPtr(FieldIdentityCPtr(), identity_);
  }
  const FieldIdentity& identity() const noexcept { return *identity_; }
  const Field& getField() const noexcept { return field_; }

 private:
  friend class FieldSet;
  bool owns() const noexcept { return owner_.get() == identity_; }
  // A share of the identity: the member's own, or one the identity gives.
  FieldIdentityCPtr share() const {
    if (identity_ == nullptr) return nullptr;
    if (owns()) return owner_;
    return identity_->shared_from_this();
  }

  // The decoder sets the identity alone, a pointer, so no reference count
  // moves per field; `owner_` is a share of it once the member owns one, and
  // may hold an earlier member's identity, which then counts for nothing.
  const FieldIdentity* identity_ = nullptr;
  FieldIdentityCPtr owner_;
  Field field_;
};

class FieldSet {
 public:
  using const_iterator = std::vector<MessageField>::const_iterator;

  FieldSet() = default;
  explicit FieldSet(std::size_t expectedFields) { fields_.reserve(expectedFields); }

  std::size_t size() const noexcept { return used_; }
  bool empty() const noexcept { return used_ == 0; }
  const_iterator begin() const noexcept { return fields_.begin(); }
  const_iterator end() const noexcept { return fields_.begin() + static_cast<std::ptrdiff_t>(used_); }
  const MessageField& operator[](std::size_t index) const { return fields_[index]; }

  void addField(const FieldIdentityCPtr& identity, const Field& value);
  // A new member at the end, to be filled in place (the decoder's road).
  [[gnu::always_inline]] Field& newField(const FieldIdentityCPtr& identity) {
    if (used_ == slots_) [[unlikely]] {
      fields_.emplace_back();
      slots_ = fields_.size();
    }
    MessageField& slot = fields_[used_++];
    slot.identity_ = identity.get();
    if (slot.owner_ != identity) slot.owner_ = identity;
    return slot.field_;
  }
  // The same for the decoder, whose identities are its templates': the member
  // refers to the identity without taking a share of it (no reference count
  // moves per field), so it is valid while the templates are; copying the set
  // takes a share. A set the decoder fills is only handed out during the
  // consumer's call, and the decoder holds the templates; copying a member,
  // or taking a sequence or group by pointer, gives shares to all inside.
  // The decoder makes room for a segment's members first (makeRoom), so the
  // test here never grows the set; it stays so that no template can make the
  // decoder write past the members.
  [[gnu::always_inline]] Field& newTemplateField(const FieldIdentityCPtr& identity) {
    if (used_ == slots_) [[unlikely]] grow(used_ + 1);
    MessageField& slot = fields_[used_++];
    // Assigned whatever the slot held: optional fields come and go, so a test
    // would guess wrong as often as right, and the assignment is one store.
    slot.identity_ = identity.get();
    return slot.field_;
  }
  // Room for `count` more members from newTemplateField.
  void makeRoom(std::size_t count) {
    if (slots_ - used_ < count) [[unlikely]] grow(used_ + count);
  }
  // Every member, and every member inside its sequences and groups, owns a
  // share of its identity: what a copy of a decoded set needs to outlive the
  // decoder's templates.
  void shareIdentities();
  // Forgets every member; their storage is kept for the next message.
  void clear() noexcept { used_ = 0; }
  // Takes back the member newField just added (an absent optional field).
  void dropLastField() noexcept {
    if (used_ != 0) --used_;
  }

  // Look-ups by name, and by namespace when the query has one (the id is not
  // compared); the first match wins.
  bool isPresent(const FieldIdentity& identity) const noexcept;
  bool getField(const FieldIdentity& identity, const Field*& value) const noexcept;
  // Any integer member, widened to unsigned 64 bits.
  bool getUnsignedInteger(const FieldIdentity& identity, std::uint64_t& value) const;
  bool getSignedInteger(const FieldIdentity& identity, std::int64_t& value) const;
  // The bytes of any string member (ascii, unicode, byteVector).
  bool getString(const FieldIdentity& identity, std::string& value) const;
  bool getDecimal(const FieldIdentity& identity, Decimal& value) const;
  bool getSequence(const FieldIdentity& identity, const Sequence*& value) const;
  bool getGroup(const FieldIdentity& identity, const FieldSet*& value) const;

  // The application type the template gives its messages (typeRef), and its namespace.
  void setApplicationType(const std::string& type, const std::string& typeNamespace = std::string());
  const std::string& getApplicationType() const noexcept { return applicationType_; }
  const std::string& getApplicationTypeNs() const noexcept { return applicationTypeNs_; }

  // Same members (names and values) in the same order, same application type.
  friend bool operator==(const FieldSet& a, const FieldSet& b);

 private:
  void grow(std::size_t slots);

  std::vector<MessageField> fields_;
  std::size_t used_ = 0;
  std::size_t slots_ = 0;  // fields_.size(), kept apart: the decoder asks for every field
  std::string applicationType_;
  std::string applicationTypeNs_;
};

}  // namespace Messages
}  // namespace QuickFAST
