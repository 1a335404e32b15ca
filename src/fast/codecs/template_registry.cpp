#include "fast/codecs/template_registry.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "fast/common/exceptions.h"

namespace QuickFAST {
namespace Codecs {

namespace {

// Presence maps longer than this are not kept by the decoder; templates that
// would need more bits are refused when the registry is finalized.
constexpr std::size_t kMaxPresenceBits = 7 * 64 - 1;

constexpr std::size_t kMaxNesting = TemplateRegistry::kMaxNesting;
constexpr std::size_t kMaxInstructions = TemplateRegistry::kMaxInstructions;
constexpr std::size_t kMaxRegistryInstructions = TemplateRegistry::kMaxRegistryInstructions;

// Replaces every static template reference by the referenced template's
// fields (resolved first), in place: a registry finalized again finds none.
// Each template is resolved once, and what it came to is kept for every
// template that refers to it. The walk goes no deeper than the nesting bound
// and stops at the instruction that passes the instruction bound, before the
// fields that would pass it are copied: a refused file costs no more than the
// bounds allow, however its templates refer to one another.
class ReferenceResolver {
 public:
  explicit ReferenceResolver(const TemplateRegistry& registry) : registry_(registry) {}

  void run(Template& tpl) {
    if (resolved_.count(&tpl) != 0) return;
    stack_.clear();
    resolveTemplate(tpl, 0);
  }

 private:
  // A resolved template: how many levels nest in it and how many
  // instructions it holds.
  struct Size {
    std::size_t nesting = 0;
    std::size_t instructions = 0;
  };

  // `depth`: how many levels the template's fields stand below those of the
  // template being resolved for itself (stack_.front()).
  const Size& resolveTemplate(Template& tpl, std::size_t depth) {
    stack_.push_back(&tpl);
    const std::size_t outer = instructions_;
    instructions_ = 0;
    Size size;
    size.nesting = resolve(tpl, depth);
    size.instructions = instructions_;
    instructions_ = outer;
    stack_.pop_back();
    return resolved_[&tpl] = size;
  }

  // Resolves the static references of the fields of `body`, which stand
  // `depth` levels down; returns how many levels nest below them.
  std::size_t resolve(SegmentBody& body, std::size_t depth) {
    if (depth > kMaxNesting) tooDeep();
    std::size_t below = 0;
    bool hasStatic = false;
    for (FieldInstruction& f : body.fields) {
      if (f.reference == FieldInstruction::Reference::STATIC) {
        hasStatic = true;
        continue;
      }
      count(1);
      if (f.body) below = std::max(below, 1 + resolve(*f.body, depth + 1));
    }
    if (!hasStatic) return below;
    std::vector<FieldInstruction> fields;
    for (FieldInstruction& f : body.fields) {
      if (f.reference != FieldInstruction::Reference::STATIC) {
        fields.push_back(std::move(f));
        continue;
      }
      Template& target = find(f);
      const Size& size = sizeOf(target, depth + 1);
      below = std::max(below, 1 + size.nesting);
      if (depth + below > kMaxNesting) tooDeep();
      count(size.instructions);
      for (const FieldInstruction& g : target.fields) fields.push_back(g.clone());
    }
    body.fields = std::move(fields);
    return below;
  }

  // The target of a static reference whose fields go `depth` levels down,
  // resolved now unless it was before.
  const Size& sizeOf(Template& target, std::size_t depth) {
    for (const Template* t : stack_) {
      if (t == &target) {
        throw TemplateDefinitionError("[ERR S1] Template " + stack_.front()->getTemplateName() +
                                      " refers to itself through template " + target.getTemplateName());
      }
    }
    auto it = resolved_.find(&target);
    if (it != resolved_.end()) return it->second;
    return resolveTemplate(target, depth);
  }

  // Adds instructions to those of the template being resolved (the
  // innermost), and to those of all templates: each template is resolved
  // once, so the total is what the registry will hold.
  void count(std::size_t instructions) {
    instructions_ += instructions;
    total_ += instructions;
    if (instructions_ > kMaxInstructions) {
      throw TemplateDefinitionError("[ERR S1] Template " + stack_.back()->getTemplateName() +
                                    " has more instructions than supported (" +
                                    std::to_string(kMaxInstructions) + ")");
    }
    if (total_ > kMaxRegistryInstructions) {
      throw TemplateDefinitionError("[ERR S1] The templates hold more instructions than supported (" +
                                    std::to_string(kMaxRegistryInstructions) + ") with template " +
                                    stack_.back()->getTemplateName());
    }
  }

  [[noreturn]] void tooDeep() const {
    throw TemplateDefinitionError("Template " + stack_.front()->getTemplateName() +
                                  " nests groups, sequences and template references more than " +
                                  std::to_string(kMaxNesting) + " levels deep");
  }

  Template& find(const FieldInstruction& f) const {
    TemplatePtr target;
    if (!registry_.findNamedTemplate(f.referenceName, f.referenceNs, target)) {
      throw TemplateDefinitionError("[ERR D8] Template " + stack_.front()->getTemplateName() +
                                    " refers to unknown template " + f.referenceName);
    }
    return *target;
  }

  const TemplateRegistry& registry_;
  // The templates being resolved, outermost first.
  std::vector<const Template*> stack_;
  std::size_t instructions_ = 0;
  std::size_t total_ = 0;
  std::unordered_map<const Template*, Size> resolved_;
};

class Finalizer {
 public:
  explicit Finalizer(std::size_t& maxBits) : maxBits_(maxBits) {}

  void run(Template& tpl) {
    tpl_ = &tpl;
    body(tpl, nullptr);
    // The template id takes the first bit of a message's presence map.
    if (tpl.presenceBits + 1 > kMaxPresenceBits) tooManyBits();
  }
  std::size_t slots() const noexcept { return slots_.size(); }

 private:
  // `type` is the segment (template, group or sequence entry) whose
  // application type the fields inside use: the nearest one with a typeRef.
  void body(SegmentBody& segment, const SegmentBody* type) {
    if (!segment.applicationType.empty() || type == nullptr) type = &segment;
    std::size_t bits = 0;
    for (FieldInstruction& f : segment.fields) {
      if (f.type == ValueType::SEQUENCE) {
        // The length stands inside the sequence, after its typeRef: it is
        // of the sequence's application type when the sequence has one.
        instruction(*f.length, f.body->applicationType.empty() ? *type : *f.body);
        body(*f.body, type);
      } else if (f.type == ValueType::GROUP) {
        body(*f.body, type);
      } else if (f.exponent) {
        instruction(*f.exponent, *type);
        instruction(*f.mantissa, *type);
      } else if (f.reference == FieldInstruction::Reference::NONE) {
        instruction(f, *type);
      }
      bits += f.presenceBits();
    }
    segment.presenceBits = bits;
    if (bits > kMaxPresenceBits) tooManyBits();
    if (bits > maxBits_) maxBits_ = bits;
  }

  void instruction(FieldInstruction& f, const SegmentBody& type) {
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
      scope = "y" + type.applicationTypeKeyNs + '\x1f' + type.applicationType;
    } else {
      scope = "n" + dict;
    }
    // Keys are qualified names: the same key in two namespaces is two entries.
    scope += '\x1f';
    scope += f.keyNs;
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
  ReferenceResolver resolver(*this);
  for (const TemplatePtr& tpl : templates_) resolver.run(*tpl);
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
