#pragma once
// The log file of a run (--log_file).

#include <fstream>
#include <string>

#include "feedhound_config.h"

// Opens the run's log file in `file`, emptying it, and returns its name (with
// the creation time when --add_log_creation_time is given). Opening it empties
// whatever the name points at, so a name that is one of the run's inputs (the
// recorded file, or the configuration file of a live run) is refused before
// anything is opened, and one that is the output of a recorded-file decode is
// refused too: two writers would interleave in one file. Throws
// std::invalid_argument naming both files, or "Can't open log file: " + name.
std::string OpenLogFile(const FeedhoundConfig& config, std::ofstream& file);
