#pragma once
// A FAST template: name, template namespace, id, the application type of its
// messages (typeRef) and its fields. The reset flag makes the decoder reset its
// dictionaries before each message of this template ("Reset" templates).

#include <atomic>
#include <memory>
#include <string>

#include "fast/codecs/field_instruction.h"
#include "fast/common/types.h"

namespace QuickFAST {
namespace Codecs {

class Template : public SegmentBody {
 public:
  Template() = default;
  Template(const Template&) = delete;
  Template& operator=(const Template&) = delete;

  const std::string& getTemplateName() const noexcept { return name_; }
  const std::string& getTemplateNamespace() const noexcept { return templateNs_; }
  template_id_t getId() const noexcept { return id_; }
  const std::string& getApplicationType() const noexcept { return applicationType; }
  const std::string& getApplicationTypeNamespace() const noexcept { return applicationTypeNs; }
  // The name a message of this template has when a dynamic template
  // reference nests it in another (its group field's identity).
  const Messages::FieldIdentityCPtr& identity() const noexcept { return identity_; }

  void setTemplateName(const std::string& name) {
    name_ = name;
    identity_ = std::make_shared<Messages::FieldIdentity>(name_, templateNs_);
  }
  void setTemplateNamespace(const std::string& ns) {
    templateNs_ = ns;
    identity_ = std::make_shared<Messages::FieldIdentity>(name_, templateNs_);
  }
  void setId(template_id_t id) noexcept { id_ = id; }
  void setApplicationType(const std::string& type, const std::string& ns) {
    applicationType = type;
    applicationTypeNs = ns;
    applicationTypeKeyNs = ns;
  }

  // Set once while decoders may already hold the registry: atomic, so a
  // second decoder setting the same mark is harmless.
  void setReset(bool reset) noexcept { reset_.store(reset, std::memory_order_relaxed); }
  bool getReset() const noexcept { return reset_.load(std::memory_order_relaxed); }

 private:
  std::string name_;
  std::string templateNs_;
  template_id_t id_ = 0;
  Messages::FieldIdentityCPtr identity_ = std::make_shared<Messages::FieldIdentity>("");
  std::atomic<bool> reset_{false};
};

using TemplatePtr = std::shared_ptr<Template>;
using TemplateCPtr = std::shared_ptr<const Template>;

}  // namespace Codecs
}  // namespace QuickFAST
