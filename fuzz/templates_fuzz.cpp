// Arbitrary bytes as a FAST templates file: the parser either builds a
// registry or refuses the file with TemplateDefinitionError; never a crash, a
// read outside a buffer, another exception, or TinyXML recursing past the
// nesting bound. Seeds: fuzz/corpus/fast_templates.
//
//   build-fuzz/fuzz/templates_fuzz -max_total_time=600 fuzz/corpus/fast_templates

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fast/codecs/xml_template_parser.h"
#include "fast/common/exceptions.h"
#include "xml_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The templates are read as UTF-8.
  fuzzing::CheckLoader(data, size, TIXML_ENCODING_UTF8);

  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    QuickFAST::Codecs::TemplateRegistryPtr registry = QuickFAST::Codecs::XMLTemplateParser().parse(in);
    (void)registry->templates().size();
  } catch (const QuickFAST::TemplateDefinitionError&) {
    // Refused with its reason.
  }
  return 0;
}
