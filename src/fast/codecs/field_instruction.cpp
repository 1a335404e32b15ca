/*
 * Answers questions about one template instruction: the operator's name, how many bits of the
 * enclosing presence map it takes and whether it is an integer. It also makes deep copies, in
 * which nested lengths, decimal parts and bodies become instructions of their own.
 */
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
  // Reached only for a value outside the enum.
  return "none";
}

std::size_t FieldInstruction::presenceBits() const noexcept {
  // A template reference takes no bit of the enclosing map.
  if (reference != Reference::NONE) return 0;
  // A sequence takes only the bits its length's operator needs; its entries have maps of their
  // own.
  if (type == ValueType::SEQUENCE) return length ? length->presenceBits() : 0;
  // An optional group spends one bit to say whether it is present.
  if (type == ValueType::GROUP) return optional ? 1 : 0;
  // The two parts count separately: a copy exponent (1) with a delta mantissa (0) takes 1 bit.
  if (exponent) return exponent->presenceBits() + mantissa->presenceBits();
  // None and delta always read the stream, and a mandatory constant is never sent. An optional
  // constant uses its bit for presence; default, copy, increment and tail take one bit each.
  switch (op) {
    case FieldOp::NOP:
    case FieldOp::DELTA:
      return 0;
    case FieldOp::CONSTANT:
      return optional ? 1 : 0;
    default:
      return 1;
  }
}

FieldInstruction FieldInstruction::clone() const {
  // This copy still shares the nested pointers; the lines below replace each one with a fresh
  // copy.
  FieldInstruction copy = *this;
  if (length) copy.length = std::make_shared<FieldInstruction>(length->clone());
  if (exponent) copy.exponent = std::make_shared<FieldInstruction>(exponent->clone());
  if (mantissa) copy.mantissa = std::make_shared<FieldInstruction>(mantissa->clone());
  if (body) {
    auto b = std::make_shared<SegmentBody>();
    b->dictionaryName = body->dictionaryName;
    b->applicationType = body->applicationType;
    b->applicationTypeNs = body->applicationTypeNs;
    b->applicationTypeKeyNs = body->applicationTypeKeyNs;
    b->presenceBits = body->presenceBits;
    b->fields.reserve(body->fields.size());
    for (const FieldInstruction& f : body->fields) b->fields.push_back(f.clone());
    copy.body = b;
  }
  return copy;
}

bool FieldInstruction::isInteger() const noexcept {
  return type == ValueType::INT32 || type == ValueType::UINT32 || type == ValueType::INT64 ||
         type == ValueType::UINT64 || type == ValueType::LENGTH;
}

}  // namespace Codecs
}  // namespace QuickFAST
