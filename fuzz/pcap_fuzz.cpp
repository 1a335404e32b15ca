// Arbitrary bytes as a pcap capture, decoded as `decode --file --pcap_dump`
// does, with and without the extra-data object.

#include <exception>

#include "fuzz_output.h"
#include "receivers/sbe/sbe_pcap_dump_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& file = fuzzing::InputFile(".pcap");
  fuzzing::WriteInput(file, data, size);
  FeedhoundConfig config;
  config.dump_file_ = file;
  config.output_file_format_ = size % 2 == 0 ? VELTA_FORMAT::tsjson : VELTA_FORMAT::json;
  fuzzing::Sink sink;
  try {
    receivers::SbePCapDumpDecoder decoder(config, sink.formatter, sink.counter);
    decoder.Run();
  } catch (const std::exception&) {
    // Refused captures and packets end the decode; the output must still be sound.
  }
  sink.Check();
  return 0;
}
