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
  Feedhound sensor(config, logger);
  sensor.SetReceiveBufSize(config.multicast_config_.receiveBufSize_);
  sensor.SetStopToken(exitToken);
  sensor.Run();
  if (config.sensor_flags_.add_recovery) {
    WaitForRecovery(sensor, logger);
    return 0;
  }
  WaitForStop(exitToken);
  sensor.Stop();
  WriteStandardOutputLine("Stopped");
  return 0;  // the sensor's destructor joins its threads and closes its outputs
}
