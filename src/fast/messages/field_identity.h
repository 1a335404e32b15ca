#pragma once
// The name, namespace and id of a field. Templates own one identity per field;
// decoded messages point at it. Readers look fields up with an identity of the
// name alone: FieldIdentity("MsgSeqNum").

#include <memory>
#include <string>

#include "fast/common/types.h"

namespace QuickFAST {
namespace Messages {

// Shared from itself: a decoded member refers to its template's identity
// without sharing ownership, and a copy of the member shares it again.
class FieldIdentity : public std::enable_shared_from_this<FieldIdentity> {
 public:
  explicit FieldIdentity(std::string name, std::string fieldNamespace = std::string(),
                         field_id_t id = field_id_t())
      : name_(std::move(name)), namespace_(std::move(fieldNamespace)), id_(std::move(id)) {}

  const std::string& name() const noexcept { return name_; }
  const std::string& getNamespace() const noexcept { return namespace_; }
  const field_id_t& id() const noexcept { return id_; }

  // Two identities name the same field when name and namespace agree; the id
  // is informative only.
  bool sameField(const FieldIdentity& other) const noexcept {
    return name_ == other.name_ && namespace_ == other.namespace_;
  }
  // Whether this field answers a look-up by `query`: the names agree and the
  // query's namespace is empty or the same, so readers find fields by name
  // whatever namespace the templates file gave them.
  bool matches(const FieldIdentity& query) const noexcept {
    return name_ == query.name_ && (query.namespace_.empty() || namespace_ == query.namespace_);
  }

 private:
  std::string name_;
  std::string namespace_;
  field_id_t id_;
};

using FieldIdentityCPtr = std::shared_ptr<const FieldIdentity>;

}  // namespace Messages
}  // namespace QuickFAST
