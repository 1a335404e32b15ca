#include "log_file.h"

#include <filesystem>
#include <stdexcept>

#include "output_names.h"
#include "utils/utils.h"

namespace {

// Same file after following links (same device and inode); false when either
// does not exist.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

}  // namespace

std::string OpenLogFile(const FeedhoundConfig& config, std::ofstream& file) {
  const std::string name =
      config.add_log_creation_time_ ? utils::MakeLogFileName(config.log_file_) : config.log_file_;
  const bool fromFile = config.sensor_flags_.from_file;
  const bool live = !fromFile && (config.mode_ == SENSOR_MODES::decode || config.mode_ == SENSOR_MODES::dump);
  const std::string input = fromFile ? config.dump_file_ : live ? config.multicast_config_.config_path_ : "";
  if (!input.empty() && SameFile(name, input)) {
    throw std::invalid_argument("The log file " + name + " is the input file " + input +
                                "; refusing to overwrite it.");
  }
  file.open(name, std::ios::out | std::ios::trunc);
  if (!file.is_open()) throw std::invalid_argument("Can't open log file: " + name);
  if (fromFile) {
    const std::string output = RecordedFileOutputName(config);
    if (SameFile(name, output)) {
      file.close();
      throw std::invalid_argument("The log file " + name + " is the output file " + output +
                                  "; refusing to write both into one file.");
    }
  }
  return name;
}
