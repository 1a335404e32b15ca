#pragma once
// A decoded sequence: the identity of its length field and its entries, each a
// field set.
//
//   const Sequence* entries = nullptr;
//   if (message.getSequence(FieldIdentity("MDEntries"), entries))
//     for (const FieldSetPtr& entry : *entries) entry->getString(...);

#include <cstddef>
#include <memory>
#include <vector>

#include "fast/messages/field_set.h"

namespace QuickFAST {
namespace Messages {

class Sequence {
 public:
  using const_iterator = std::vector<FieldSetPtr>::const_iterator;

  explicit Sequence(FieldIdentityCPtr lengthIdentity = nullptr);

  const FieldIdentityCPtr& getLengthIdentity() const noexcept { return lengthIdentity_; }
  void setLengthIdentity(const FieldIdentityCPtr& identity) {
    if (lengthIdentity_ != identity) lengthIdentity_ = identity;
  }

  std::size_t size() const noexcept { return used_; }
  bool empty() const noexcept { return used_ == 0; }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.begin() + static_cast<std::ptrdiff_t>(used_); }
  const FieldSetPtr& operator[](std::size_t index) const { return entries_[index]; }

  void addEntry(FieldSetPtr entry);
  // A new, empty entry at the end, to be filled in place (the decoder's road).
  // Reuses the entry of an earlier message when no consumer kept a share of
  // it; a new one is made out of line, so this stays small enough to inline.
  FieldSet& newEntry() {
    if (used_ < entries_.size()) [[likely]] {
      FieldSetPtr& slot = entries_[used_];
      if (slot && slot.use_count() == 1) [[likely]] {
        ++used_;
        slot->clear();
        return *slot;
      }
    }
    return freshEntry();
  }
  void clear() noexcept { used_ = 0; }
  // Every member of every entry owns a share of its identity.
  void shareIdentities();

  friend bool operator==(const Sequence& a, const Sequence& b);

 private:
  FieldSet& freshEntry();

  FieldIdentityCPtr lengthIdentity_;
  std::vector<FieldSetPtr> entries_;
  std::size_t used_ = 0;
};

}  // namespace Messages
}  // namespace QuickFAST
