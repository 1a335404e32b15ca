#include "run_modes.h"

int RunRecoveryRequest(const FeedhoundConfig&, Log::Logger& logger, const std::stop_source&) {
  return NotAvailable(logger, "the TCP recovery request (tcp_recovery)");
}
