// tidewatch: watches the market-data feeds of a VELTA exchange.

#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "exit_handling.h"
#include "feedhound_config.h"
#include "feedhound_options.h"
#include "log/lock_logger.h"
#include "log_file.h"
#include "run_modes.h"

int main(int argc, char** argv) {
  // First of all, before any other thread exists.
  if (!InstallStopHandling()) return 1;
  // So "Try to stop..." and "Stopped" always start a line of their own.
  TrackStandardOutputLines();

  std::ofstream logFile;  // outlives the logger that writes to it
  std::unique_ptr<Log::Logger> fileLogger;
  Log::Logger* logger = &StandardOutputLogger();
  try {
    FeedhoundConfig config;
    if (!ReadSensorConfig(config, argc, argv)) return 1;

    if (!config.log_file_.empty()) {
      OpenLogFile(config, logFile);
      fileLogger = std::make_unique<Log::Logger>(logFile, true);
      logger = fileLogger.get();
    }
    return RunMode(config, *logger, gExitToken);
  } catch (...) {
    // A caught error is a failed run, never one that looks like success.
    LogCaughtException(*logger);
    return 1;
  }
}
