// Arbitrary bytes as a raw dump, decoded as `decode --file --bin_dump` does;
// the first byte chooses whether records carry the time-stamp preamble.

#include <exception>

#include "fuzz_output.h"
#include "receivers/sbe/sbe_dump_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool withTimestamp = (data[0] & 1) != 0;
  const std::string& file = fuzzing::InputFile(".dump");
  fuzzing::WriteInput(file, data + 1, size - 1);
  fuzzing::Sink sink;
  try {
    receivers::DumpInput in(file);
    std::unique_ptr<SbeDumpDecoder> decoder =
        withTimestamp ? std::make_unique<SbeDumpDecoderWithTimestamp>(std::move(in), sink.formatter, sink.counter)
                      : std::make_unique<SbeDumpDecoder>(std::move(in), sink.formatter, sink.counter);
    decoder->Run();
  } catch (const std::exception&) {
    // A refused packet ends the decode; the output must still be sound.
  }
  sink.Check();
  return 0;
}
