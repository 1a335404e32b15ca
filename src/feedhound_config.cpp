/*
 * Checks a typed output format against each component's accepted names and builds each run's
 * timestamped dump directory path.
 */
#include "feedhound_config.h"

#include "output_names.h"

bool VELTA_FORMAT::validateFormat(const std::string& format) { return format == json || format == tsjson; }

bool FAST_FORMAT::validateFormat(const std::string& format) {
  return format == quickfast || format == json || format == tsjson;
}

std::string FeedhoundConfig::GetDumpPath() const {
  return initial_dump_path_ + "/" + CurrentTime(dump_dir_without_seconds_);
}
