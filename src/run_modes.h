#pragma once
// What the entry point does once the command line is read: one road per kind
// of run. Each road owns the objects it builds, so they are gone before the
// entry point reports an error that left the road. A road returns the exit
// status; errors leave it as exceptions.

#include <stop_token>
#include <string>

#include "feedhound_config.h"
#include "log/lock_logger.h"

class Feedhound;

// Picks the road of `config` and runs it on the calling thread.
int RunMode(const FeedhoundConfig& config, Log::Logger& logger, const std::stop_source& exitToken);

// tcp_recovery: one range fetched from the recovery server, printed on standard output.
int RunRecoveryRequest(const FeedhoundConfig& config, Log::Logger& logger, const std::stop_source& exitToken);
// decode/dump with a daily restart time: the scheduler rebuilds the sensor each day.
int RunScheduler(const FeedhoundConfig& config, Log::Logger& logger, const std::stop_source& exitToken);
// decode (--file): a recorded raw dump or pcap capture decoded to its end.
int RunFileDecode(const FeedhoundConfig& config, Log::Logger& logger, const std::stop_source& exitToken);
// decode/dump: one sensor on the multicast feeds (with --recovery: until its workers complete).
int RunSensor(const FeedhoundConfig& config, Log::Logger& logger, const std::stop_source& exitToken);

// With --recovery: "Wait recovery finish...", then once every recovery worker
// of `sensor` has completed, "Recovery finished".
void WaitForRecovery(Feedhound& sensor, Log::Logger& logger);

// Returns once stop has been requested on `stop`, testing every 100 ms.
void WaitForStop(const std::stop_source& stop);

// Writes the one Error line for the exception being handled; call it only
// inside a catch block.
void LogCaughtException(Log::Logger& logger);
