#include "log_file.h"

#include <stdexcept>
#include <string>

#include "log/queued_streams.h"
#include "output_names.h"
#include "utils/open_for_writing.h"
#include "utils/utils.h"

std::ostream& OpenLogFile(const FeedhoundConfig& config, std::stop_token stop) {
  const std::string name =
      config.add_log_creation_time_ ? utils::MakeLogFileName(config.log_file_) : config.log_file_;
  CheckFilesDistinct(config, name);
  if (config.mode_ == SENSOR_MODES::tcp_recovery) CheckLogFileIsNotStandardOutput(name);
  // A FIFO with no reader yet is waited for, and a stop ends the wait.
  const int fd = utils::OpenForWriting(name, stop);
  if (fd < 0) throw std::invalid_argument("Can't open log file: " + name);
  return Log::QueueLogFile(fd, name);
}
