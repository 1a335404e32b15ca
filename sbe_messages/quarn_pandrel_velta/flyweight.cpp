#include "sbe_messages/quarn_pandrel_velta/flyweight.h"

#include <bit>
#include <string>

namespace quarn_pandrel_velta {

void throwCodecError(const char* text) { throw std::runtime_error(text); }

void throwUnknownEnumValue(const char* enumName) {
  std::string text = "unknown value for enum ";
  text += enumName;
  text += " [E103]";
  throw std::runtime_error(text);
}

namespace detail {

void appendSetJson(utils::TextBuffer& out, std::uint64_t value, std::uint64_t declaredMask,
                   const std::string_view* quotedNamesByBit) {
  out.append('[');
  std::uint64_t bits = value & declaredMask;
  bool first = true;
  while (bits != 0) {
    const int bit = std::countr_zero(bits);
    bits &= bits - 1;
    if (!first) out.append(',');
    first = false;
    out.append(quotedNamesByBit[bit]);
  }
  out.append(']');
}

}  // namespace detail
}  // namespace quarn_pandrel_velta
