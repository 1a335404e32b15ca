#pragma once
// The log file of a run (--log_file).

#include <ostream>
#include <stop_token>

#include "feedhound_config.h"

// Opens the run's log file, emptying it, and returns the stream its lines go
// to (written by a queue of its own, Log::QueueLogFile); the name has the
// creation time when --add_log_creation_time is given. Opening it empties
// whatever the name points at, so the refusals come first, before anything is
// opened (CheckFilesDistinct: a name that is the run's input or a
// recorded-file decode's output, however it is spelt; in tcp_recovery, a file
// that is standard output, where its JSON goes).
//
// A FIFO with no reader yet is waited for without blocking: a reader that
// comes later gets the log, and a stop requested on `stop` meanwhile throws
// StopRequested. Throws std::invalid_argument naming both files of a refusal,
// or "Can't open log file: " + name.
std::ostream& OpenLogFile(const FeedhoundConfig& config, std::stop_token stop = {});
