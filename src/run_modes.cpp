/*
 * Picks the road for a run from its mode and flags, and holds two helpers the roads share: a
 * polling wait for a stop, and the Error line for the exception in flight.
 */
#include "run_modes.h"

#include <boost/system/system_error.hpp>
#include <chrono>
#include <exception>
#include <thread>

int RunMode(const FeedhoundConfig& config, Log::Logger& logger, const std::stop_source& exitToken) {
  if (config.mode_ == SENSOR_MODES::tcp_recovery) return RunRecoveryRequest(config, logger, exitToken);
  const FeedhoundFlags& flags = config.sensor_flags_;
  // A restart time leads to the scheduler only for a live run without recovery; a file decode goes
  // on below.
  if (!flags.add_recovery && !flags.from_file && config.sRestartTime_ != "no_restart") {
    return RunScheduler(config, logger, exitToken);
  }
  if (flags.from_file) return RunFileDecode(config, logger, exitToken);
  return RunSensor(config, logger, exitToken);
}

void WaitForStop(const std::stop_source& stop) {
  while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void LogCaughtException(Log::Logger& logger) {
  std::scoped_lock lock(logger);
  try {
    // Rethrowing lets the catch clauses below pick the line.
    throw;
  } catch (const boost::system::system_error& e) {
    logger << Log::Error << "boost::system::system_error: " << e.what() << std::endl;
  } catch (const std::exception& e) {
    logger << Log::Error << "std::exception: " << e.what() << std::endl;
  } catch (...) {
    logger << Log::Error << "unexpected exception" << std::endl;
  }
}
