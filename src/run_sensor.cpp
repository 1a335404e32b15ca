#include "run_modes.h"

int RunSensor(const FeedhoundConfig&, Log::Logger& logger, const std::stop_source&) {
  return NotAvailable(logger, "the multicast sensor");
}
