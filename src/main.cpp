// tidewatch: watches the market-data feeds of a VELTA exchange.

#include <iostream>
#include <memory>
#include <stdexcept>

#include "exit_handling.h"
#include "feedhound_config.h"
#include "feedhound_options.h"
#include "log/lock_logger.h"
#include "log/queued_streams.h"
#include "log_file.h"
#include "run_modes.h"
#include "standard_streams.h"
#include "stoppable.h"

namespace {

// Everything from the command line to the end of the chosen road; the status.
int Run(int argc, char** argv) {
  std::unique_ptr<Log::Logger> fileLogger;
  Log::Logger* logger = &StandardOutputLogger();
  try {
    FeedhoundConfig config;
    if (!ReadSensorConfig(config, argc, argv)) return 1;
    // Its standard output is the JSON array: the stop's lines go elsewhere.
    if (config.mode_ == SENSOR_MODES::tcp_recovery) SendStopLinesToStandardError();

    if (!config.log_file_.empty()) {
      // A stop request ends a wait for a FIFO's reader (StopRequested).
      fileLogger = std::make_unique<Log::Logger>(OpenLogFile(config, gExitToken.get_token()), true);
      logger = fileLogger.get();
    }
    return RunMode(config, *logger, gExitToken);
  } catch (const StopRequested&) {
    // Stopped while it waited for its configuration or for the reader of its
    // log file: an end like any stop.
    WriteStopLine("Stopped");
    return 0;
  } catch (...) {
    // A caught error is a failed run, never one that looks like success.
    LogCaughtException(*logger);
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: nothing may take the number of a closed
  // standard stream.
  OpenClosedStandardStreams();
  // Then, before any other thread exists.
  if (!InstallStopHandling()) return 1;
  // Then no thread waits for standard output or error again.
  Log::QueueStandardStreams();
  const int status = Run(argc, argv);
  // What the log streams hold is written as far as they take it in bounded
  // time; a log that could not be written fails the run.
  return Log::FinishQueues() ? status : 1;
}
