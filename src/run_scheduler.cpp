#include "run_modes.h"

int RunScheduler(const FeedhoundConfig&, Log::Logger& logger, const std::stop_source&) {
  return NotAvailable(logger, "the daily restart scheduler (--restart_time)");
}
