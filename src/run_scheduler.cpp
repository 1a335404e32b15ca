#include "exit_handling.h"
#include "run_modes.h"
#include "scheduler.h"

int RunScheduler(const FeedhoundConfig& config, Log::Logger& logger, const std::stop_source& exitToken) {
  Scheduler scheduler(config, logger);
  scheduler.SetStopToken(exitToken);
  scheduler.Run(config.multicast_config_.receiveBufSize_);
  WaitForStop(exitToken);
  WriteStandardOutputLine("Stopped");
  return 0;  // the scheduler ends its thread and destroys its sensor
}
