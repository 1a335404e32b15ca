#include "fast/codecs/template_registry.h"

#include <unordered_map>

#include "fast/common/exceptions.h"

namespace QuickFAST {
namespace Codecs {

namespace {

// Presence maps longer than this are not kept by the decoder; templates that
// would need more bits are refused when the registry is finalized.
constexpr std::size_t kMaxPresenceBits = 7 * 64 - 1;

class Finalizer {
 public:
  explicit Finalizer(std::size_t& maxBits) : maxBits_(maxBits) {}

  void run(Template& tpl) {
    tpl_ = &tpl;
    body(tpl);
    // The template id takes the first bit of a message's presence map.
    if (tpl.presenceBits + 1 > kMaxPresenceBits) tooManyBits();
  }
  std::size_t slots() const noexcept { return slots_.size(); }

 private:
  void body(SegmentBody& segment) {
    std::size_t bits = 0;
    for (FieldInstruction& f : segment.fields) {
      if (f.type == ValueType::SEQUENCE) {
        instruction(*f.length);
        body(*f.body);
      } else if (f.type == ValueType::GROUP) {
        body(*f.body);
      } else {
        instruction(f);
      }
      if (f.usesPresenceBit()) ++bits;
    }
    segment.presenceBits = bits;
    if (bits > kMaxPresenceBits) tooManyBits();
    if (bits > maxBits_) maxBits_ = bits;
  }

  void instruction(FieldInstruction& f) {
    if (f.op != FieldOp::COPY && f.op != FieldOp::INCREMENT && f.op != FieldOp::DELTA &&
        f.op != FieldOp::TAIL) {
      return;
    }
    const std::string& dict = f.dictionaryName;
    std::string scope;
    if (dict.empty() || dict == "global") {
      scope = "g";
    } else if (dict == "template") {
      scope = "t" + std::to_string(tpl_->getId());
    } else if (dict == "type") {
      scope = "y" + tpl_->getApplicationTypeNamespace() + '\x1f' + tpl_->getApplicationType();
    } else {
      scope = "n" + dict;
    }
    scope += '\x1f';
    scope += f.key;
    auto [it, added] = slots_.emplace(scope, slots_.size());
    (void)added;
    f.dictionaryIndex = it->second;
  }

  [[noreturn]] void tooManyBits() const {
    throw TemplateDefinitionError("Template " + tpl_->getTemplateName() +
                                  " needs more presence map bits than supported");
  }

  std::size_t& maxBits_;
  Template* tpl_ = nullptr;
  std::unordered_map<std::string, std::size_t> slots_;
};

}  // namespace

void TemplateRegistry::addTemplate(const TemplatePtr& tpl) {
  if (!byId_.emplace(tpl->getId(), tpl).second) {
    throw TemplateDefinitionError("Duplicate template id " + std::to_string(tpl->getId()) +
                                  " (template " + tpl->getTemplateName() + ")");
  }
  templates_.push_back(tpl);
  finalized_ = false;
}

void TemplateRegistry::finalize() {
  std::size_t maxBits = 0;
  Finalizer finalizer(maxBits);
  for (const TemplatePtr& tpl : templates_) finalizer.run(*tpl);
  dictionarySize_ = finalizer.slots();
  maxPresenceBits_ = maxBits;
  finalized_ = true;
}

bool TemplateRegistry::getTemplate(template_id_t id, TemplateCPtr& result) const {
  auto it = byId_.find(id);
  if (it == byId_.end()) return false;
  result = it->second;
  return true;
}

bool TemplateRegistry::findNamedTemplate(const std::string& name, const std::string& templateNs,
                                         TemplatePtr& result) const {
  for (const TemplatePtr& tpl : templates_) {
    if (tpl->getTemplateName() == name && tpl->getTemplateNamespace() == templateNs) {
      result = tpl;
      return true;
    }
  }
  return false;
}

const Template* TemplateRegistry::findTemplate(template_id_t id) const noexcept {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second.get();
}

}  // namespace Codecs
}  // namespace QuickFAST
