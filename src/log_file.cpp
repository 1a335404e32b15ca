#include "log_file.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include "log/queued_streams.h"
#include "output_names.h"
#include "utils/utils.h"

namespace {

namespace fs = std::filesystem;

// Where writing to `path` lands: its links followed, also a last one that
// points at a file not made yet, which opening would create.
fs::path WrittenPath(fs::path path) {
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(path, ec)); ++hops) {
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  const fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path : resolved;
}

// One file: the same file (device and inode) when both exist, else the same
// path once resolved (an output the run has not made yet).
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return false;
  return WrittenPath(a) == WrittenPath(b);
}

}  // namespace

std::ostream& OpenLogFile(const FeedhoundConfig& config) {
  const std::string name =
      config.add_log_creation_time_ ? utils::MakeLogFileName(config.log_file_) : config.log_file_;
  const bool fromFile = config.sensor_flags_.from_file;
  const bool live = !fromFile && (config.mode_ == SENSOR_MODES::decode || config.mode_ == SENSOR_MODES::dump);
  const std::string input = fromFile ? config.dump_file_ : live ? config.multicast_config_.config_path_ : "";
  if (!input.empty() && SameFile(name, input)) {
    throw std::invalid_argument("The log file " + name + " is the input file " + input +
                                "; refusing to overwrite it.");
  }
  if (fromFile) {
    const std::string output = RecordedFileOutputName(config);
    if (SameFile(name, output)) {
      throw std::invalid_argument("The log file " + name + " is the output file " + output +
                                  "; refusing to write both into one file.");
    }
  }
  return Log::OpenQueuedLogFile(name);
}
