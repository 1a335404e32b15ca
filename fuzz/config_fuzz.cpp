// Arbitrary bytes as the feed configuration file: ParseConfig either reads
// feeds or refuses the file with its Error line (or an unsafe name with
// std::invalid_argument), and the check of the used connections' ports either
// passes or refuses with std::invalid_argument; never a crash, a read outside
// a buffer, or TinyXML recursing past the nesting bound. Seeds:
// fuzz/corpus/config_xml.
//
//   build-fuzz/fuzz/config_fuzz -max_total_time=600 fuzz/corpus/config_xml

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>

#include "fuzz_output.h"
#include "xml/data_feed.h"
#include "xml_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::QuietStandardError();
  // The configuration is read with the encoding left to the parser.
  fuzzing::CheckLoader(data, size, TIXML_ENCODING_UNKNOWN);

  const std::string& file = fuzzing::InputFile(".xml");
  fuzzing::WriteInput(file, data, size);
  std::ostringstream out;
  Log::Logger logger(out, false);
  DataFeeds feeds;
  try {
    if (ParseConfig(file, "", feeds, logger)) {
      for (const bool recovery : {false, true}) {
        try {
          CheckUsedPorts(file, feeds, recovery);
        } catch (const std::invalid_argument&) {
        }
      }
    }
  } catch (const std::invalid_argument&) {
    // An unsafe name, refused with its value.
  }
  return 0;
}
