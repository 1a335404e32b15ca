/*
 * Defines the two throwing helpers out of line, so each inline check in the flyweight accessors
 * stays a compare and a call.
 */
#include "sbe_messages/quarn_pandrel_velta/flyweight.h"

#include <string>

namespace quarn_pandrel_velta {

void throwCodecError(const char* text) { throw std::runtime_error(text); }

void throwUnknownEnumValue(const char* enumName) {
  std::string text = "unknown value for enum ";
  text += enumName;
  text += " [E103]";
  throw std::runtime_error(text);
}

}  // namespace quarn_pandrel_velta
