#include "exit_handling.h"
#include "feedhound.h"
#include "run_modes.h"

void WaitForRecovery(Feedhound& sensor, Log::Logger& logger) {
  {
    std::scoped_lock lock(logger);
    logger << Log::Info << "Wait recovery finish..." << std::endl;
  }
  sensor.WaitRecoveryCompleters();
  std::scoped_lock lock(logger);
  logger << Log::Info << "Recovery finished" << std::endl;
}

int RunSensor(const FeedhoundConfig& config, Log::Logger& logger, const std::stop_source& exitToken) {
  const auto writeFailure = std::make_shared<utils::WriteFailureFlag>();
  {
    // A stop request ends a wait for the configuration (StopRequested).
    Feedhound sensor(config, logger, writeFailure, exitToken.get_token());
    sensor.SetReceiveBufSize(config.multicast_config_.receiveBufSize_);
    sensor.SetStopToken(exitToken);
    sensor.Run();
    if (config.sensor_flags_.add_recovery) {
      WaitForRecovery(sensor, logger);
    } else {
      WaitForStop(exitToken);
      sensor.Stop();
      WriteStopLine("Stopped");
    }
  }  // the sensor's destructor joins its threads and closes its outputs
  // A run that lost output fails, also when the loss came at the close.
  return writeFailure->IsSet() ? 1 : 0;
}
