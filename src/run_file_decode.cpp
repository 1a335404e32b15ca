#include "run_modes.h"

int RunFileDecode(const FeedhoundConfig&, Log::Logger& logger, const std::stop_source&) {
  return NotAvailable(logger, "decoding a recorded file (--file)");
}
