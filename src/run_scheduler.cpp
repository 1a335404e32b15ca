#include "exit_handling.h"
#include "run_modes.h"
#include "scheduler.h"

int RunScheduler(const FeedhoundConfig& config, Log::Logger& logger, const std::stop_source& exitToken) {
  const auto writeFailure = std::make_shared<utils::WriteFailureFlag>();
  {
    Scheduler scheduler(config, logger, writeFailure);
    scheduler.SetStopToken(exitToken);
    scheduler.Run(config.multicast_config_.receiveBufSize_);
    WaitForStop(exitToken);
    scheduler.Stop();  // every output is complete before "Stopped"
    WriteStopLine("Stopped");
  }  // the scheduler ends its thread and destroys its sensor
  // Any sensor of the run, also one replaced at a restart, may have lost output.
  return writeFailure->IsSet() ? 1 : 0;
}
