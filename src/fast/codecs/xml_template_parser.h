#pragma once
// Reads a FAST 1.1 templates file (XML) into a template registry.
//
// Understood: templates / template (name, id, templateNs, dictionary), typeRef,
// the field types int32, uInt32, int64, uInt64, decimal (one operator for the
// whole decimal), string (charset ascii or unicode), byteVector, sequence (with
// its length), group; presence mandatory/optional; the operators constant,
// default, copy, increment, delta and tail with value, key and dictionary.
// Anything the file asks for beyond that is refused with TemplateDefinitionError
// rather than decoded wrongly.

#include <istream>

#include "fast/codecs/template_registry.h"

namespace QuickFAST {
namespace Codecs {

class XMLTemplateParser {
 public:
  XMLTemplateParser() = default;
  // Throws TemplateDefinitionError; "[ERR S1] Can't read XML templates." when
  // the stream does not hold well-formed XML.
  TemplateRegistryPtr parse(std::istream& xmlData);
};

}  // namespace Codecs
}  // namespace QuickFAST
