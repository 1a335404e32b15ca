/*
 * Maps each value type to its name as template files spell it.
 */
#include "fast/messages/value_type.h"

namespace QuickFAST {
namespace ValueType {

const char* typeName(Type type) noexcept {
  switch (type) {
    case INT32: return "int32";
    case UINT32: return "uInt32";
    case INT64: return "int64";
    case UINT64: return "uInt64";
    case DECIMAL: return "decimal";
    case ASCII: return "string";
    case UTF8: return "unicode";
    case BYTEVECTOR: return "byteVector";
    case BITMAP: return "bitMap";
    case SEQUENCE: return "sequence";
    case GROUP: return "group";
    case EXPONENT: return "exponent";
    case MANTISSA: return "mantissa";
    case LENGTH: return "length";
    // Falls through to the return below, as does any value cast into Type outside the enumerators.
    case UNDEFINED: break;
  }
  return "undefined";
}

}  // namespace ValueType
}  // namespace QuickFAST
