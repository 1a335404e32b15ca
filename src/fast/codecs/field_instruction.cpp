#include "fast/codecs/field_instruction.h"

namespace QuickFAST {
namespace Codecs {

const char* fieldOpName(FieldOp op) noexcept {
  switch (op) {
    case FieldOp::NOP: return "none";
    case FieldOp::CONSTANT: return "constant";
    case FieldOp::DEFAULT: return "default";
    case FieldOp::COPY: return "copy";
    case FieldOp::INCREMENT: return "increment";
    case FieldOp::DELTA: return "delta";
    case FieldOp::TAIL: return "tail";
  }
  return "none";
}

bool FieldInstruction::usesPresenceBit() const noexcept {
  if (type == ValueType::SEQUENCE) return length && length->usesPresenceBit();
  if (type == ValueType::GROUP) return optional;
  switch (op) {
    case FieldOp::NOP:
    case FieldOp::DELTA:
      return false;
    case FieldOp::CONSTANT:
      return optional;
    default:
      return true;
  }
}

bool FieldInstruction::isInteger() const noexcept {
  return type == ValueType::INT32 || type == ValueType::UINT32 || type == ValueType::INT64 ||
         type == ValueType::UINT64 || type == ValueType::LENGTH;
}

}  // namespace Codecs
}  // namespace QuickFAST
