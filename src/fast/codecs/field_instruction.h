#pragma once
// One field of a template as the templates file describes it: type, presence,
// operator with its initial value and dictionary key, and for a sequence or
// group the instructions inside. The registry resolves the dictionary key to a
// slot index once, so decoding never looks a key up by name.
//
// A decimal whose exponent and mantissa have operators of their own holds two
// integer instructions (an int32 exponent, nullable when the decimal is
// optional, and a mandatory int64 mantissa), each with its own presence bit and
// dictionary entry. A template reference is an instruction of its own: a
// static one (with a name) is replaced by the named template's fields when the
// registry is finalized; a dynamic one stays and decodes a nested message.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fast/messages/decimal.h"
#include "fast/messages/field_identity.h"
#include "fast/messages/value_type.h"

namespace QuickFAST {
namespace Codecs {

class SegmentBody;
using SegmentBodyPtr = std::shared_ptr<SegmentBody>;

enum class FieldOp { NOP, CONSTANT, DEFAULT, COPY, INCREMENT, DELTA, TAIL };
const char* fieldOpName(FieldOp op) noexcept;

class FieldInstruction {
 public:
  // type: INT32, UINT32, INT64, UINT64, LENGTH, DECIMAL, ASCII, UTF8,
  // BYTEVECTOR, SEQUENCE or GROUP.
  ValueType::Type type = ValueType::UNDEFINED;
  FieldOp op = FieldOp::NOP;
  bool optional = false;
  Messages::FieldIdentityCPtr identity;

  // The operator's dictionary ("global", "template", "type" or a name of its
  // own) and key (the field name unless the file gives one) with the key's
  // namespace (the field's namespace unless the file gives keyNs).
  std::string dictionaryName;
  std::string key;
  std::string keyNs;
  std::size_t dictionaryIndex = 0;  // set by TemplateRegistry::finalize

  bool hasInitialValue = false;
  std::uint64_t initialInteger = 0;  // signed types keep their two's complement
  Decimal initialDecimal;
  std::string initialString;

  // A sequence's length instruction (a LENGTH field) and entries; a group's fields.
  std::shared_ptr<FieldInstruction> length;
  SegmentBodyPtr body;
  // A decimal with individual operators: both set, or neither.
  std::shared_ptr<FieldInstruction> exponent;
  std::shared_ptr<FieldInstruction> mantissa;

  // A template reference (type UNDEFINED): static when it names a template.
  enum class Reference { NONE, STATIC, DYNAMIC };
  Reference reference = Reference::NONE;
  std::string referenceName;
  std::string referenceNs;

  // Bits this instruction takes of the enclosing presence map (a decimal with
  // individual operators may take two).
  std::size_t presenceBits() const noexcept;
  bool isDynamicReference() const noexcept { return reference == Reference::DYNAMIC; }
  // A deep copy: sequence and group bodies are copied too, so the copy gets
  // dictionary slots of its own (a static reference puts one template's
  // fields into several others).
  FieldInstruction clone() const;
  bool isInteger() const noexcept;
  bool isSigned() const noexcept { return type == ValueType::INT32 || type == ValueType::INT64; }
  bool isString() const noexcept {
    return type == ValueType::ASCII || type == ValueType::UTF8 || type == ValueType::BYTEVECTOR;
  }
};

// The fields of a template, a sequence entry or a group, in order.
class SegmentBody {
 public:
  std::vector<FieldInstruction> fields;
  // The dictionary that operators inside use unless they name their own.
  std::string dictionaryName;
  // The application type a typeRef gives this segment (empty: the enclosing
  // segment's applies); it chooses the type dictionary of the fields inside.
  std::string applicationType;
  std::string applicationTypeNs;  // as the typeRef gives it (what messages show)
  // Presence-map bits the fields use (the template id bit not counted).
  std::size_t presenceBits = 0;
  // The namespace that qualifies the type's name in dictionary keys: the
  // typeRef's own, else that of the element it stands in, so that under
  // templates of the namespaces X and Y one name T is two types, X:T and
  // Y:T, with a type dictionary each. Last: what the decoder reads for every
  // segment stays at the short offsets the decoding loop is tuned with.
  std::string applicationTypeKeyNs;

  bool needsPresenceMap() const noexcept { return presenceBits != 0; }
};

}  // namespace Codecs
}  // namespace QuickFAST
