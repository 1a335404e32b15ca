#include "feedhound.h"
#include "run_modes.h"

int RunFileDecode(const FeedhoundConfig& config, Log::Logger& logger, const std::stop_source& exitToken) {
  // A stop request ends a wait for the reader of a FIFO output (StopRequested).
  Feedhound sensor(config, logger, nullptr, exitToken.get_token());
  sensor.SetReceiveBufSize(config.multicast_config_.receiveBufSize_);
  sensor.SetStopToken(exitToken);
  sensor.Run();
  // A decoded file that did not reach the disk whole is a failed run, and so
  // is a recorded file that held records the decode had to pass over (its
  // warning lines say which): the complete records are printed all the same.
  const bool written = sensor.CloseDumpOutput();
  const bool whole = sensor.DumpDecodedWhole();
  if (config.sensor_flags_.add_recovery) WaitForRecovery(sensor, logger);
  return written && whole ? 0 : 1;
}
