// Arbitrary bytes as one VELTA packet: decoding and printing either succeed or
// throw one of the codec's own errors; anything else (a crash, a read outside
// the input, another exception) is a finding.
//
//   build-fuzz/fuzz/sbe_decode_fuzz -max_total_time=600 fuzz/corpus/sbe_decode

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "sbe/sbe_coder.h"

namespace {

bool IsCodecError(std::string_view text) {
  constexpr std::string_view kKnown[] = {
      "buffer too short [E100]",
      "buffer too short for flyweight [E107]",
      "buffer too short for next group index [E108]",
      "Exceeded max sbe messages 100in packet",
  };
  for (auto k : kKnown) {
    if (text == k) return true;
  }
  return (text.starts_with("unknown value for enum ") && text.ends_with(" [E103]")) ||
         text.starts_with("Unknown message ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto packet = quarn_pandrel_velta::SbeCoder::decode(reinterpret_cast<const char*>(data), size);
    utils::TextBuffer text;
    quarn_pandrel_velta::AppendPacketJson(text, packet);
  } catch (const std::runtime_error& e) {
    if (!IsCodecError(e.what())) std::abort();
  }
  return 0;
}
