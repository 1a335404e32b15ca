#pragma once
// The log file of a run (--log_file).

#include <ostream>

#include "feedhound_config.h"

// Opens the run's log file, emptying it, and returns the stream its lines go
// to (written by a queue of its own, Log::OpenQueuedLogFile); the name has the
// creation time when --add_log_creation_time is given. Opening it empties
// whatever the name points at, so every refusal comes before anything is
// opened: a name that is one of the run's inputs (the recorded file, or the
// configuration file of a live run) would lose the input, and one that is the
// output of a recorded-file decode (also one not made yet) would have two
// writers interleave in one file. Throws std::invalid_argument naming both
// files, or "Can't open log file: " + name.
std::ostream& OpenLogFile(const FeedhoundConfig& config);
