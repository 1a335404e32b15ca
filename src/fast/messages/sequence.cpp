/*
 * Builds and compares decoded sequences: a length identity plus a vector of entry pointers, of
 * which only the first used_ count, so later slots keep their entries for newEntry to reuse.
 */
#include "fast/messages/sequence.h"

namespace QuickFAST {
namespace Messages {

Sequence::Sequence(FieldIdentityCPtr lengthIdentity) : lengthIdentity_(std::move(lengthIdentity)) {
  if (!lengthIdentity_) lengthIdentity_ = std::make_shared<FieldIdentity>("");
}

void Sequence::addEntry(FieldSetPtr entry) {
  if (used_ < entries_.size()) {
    entries_[used_++] = std::move(entry);
  } else {
    entries_.push_back(std::move(entry));
    ++used_;
  }
}

FieldSet& Sequence::freshEntry() {
  if (used_ == entries_.size()) entries_.push_back(nullptr);
  FieldSetPtr& slot = entries_[used_++];
  // A new set rather than the old one cleared, so a consumer still holding the old entry keeps its
  // contents.
  slot = std::make_shared<FieldSet>();
  return *slot;
}

void Sequence::shareIdentities() {
  for (const FieldSetPtr& entry : entries_) {
    if (entry) entry->shareIdentities();
  }
}

bool operator==(const Sequence& a, const Sequence& b) {
  if (a.used_ != b.used_) return false;
  if (!a.lengthIdentity_->sameField(*b.lengthIdentity_)) return false;
  for (std::size_t i = 0; i < a.used_; ++i) {
    if (!(*a.entries_[i] == *b.entries_[i])) return false;
  }
  return true;
}

}  // namespace Messages
}  // namespace QuickFAST
