#pragma once
// The type of a decoded value; printers switch on it to choose the text form.

namespace QuickFAST {
namespace ValueType {

enum Type {
  INT32,
  UINT32,
  INT64,
  UINT64,
  DECIMAL,
  ASCII,
  UTF8,
  BYTEVECTOR,
  BITMAP,
  SEQUENCE,
  GROUP,
  EXPONENT,
  MANTISSA,
  LENGTH,
  UNDEFINED
};

// The type's name as templates files spell it ("uInt32", "string", ...).
const char* typeName(Type type) noexcept;

}  // namespace ValueType
}  // namespace QuickFAST
