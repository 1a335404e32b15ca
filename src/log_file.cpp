#include "log_file.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "log/queued_streams.h"
#include "output_names.h"
#include "stoppable.h"
#include "utils/utils.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

int OpenForWriting(const std::string& name, std::stop_token) {
  return ::_open(name.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
}

#else

// A FIFO nobody reads yet: opening it without O_NONBLOCK would wait for a
// reader with no way to stop, so it is tried again every 100 ms, and a stop
// request ends the wait.
constexpr auto kReaderPoll = std::chrono::milliseconds(100);

bool IsFifo(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// The descriptor of the log file, in blocking mode (the queue decides how it
// waits for it), or -1.
int OpenForWriting(const std::string& name, std::stop_token stop) {
  for (;;) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // a description of our own
      return fd;
    }
    // ENXIO is also what a socket file gives, which no wait would mend.
    if (errno != ENXIO || !IsFifo(name)) return -1;
    if (stop.stop_requested()) throw StopRequested();
    std::this_thread::sleep_for(kReaderPoll);
  }
}

#endif

}  // namespace

std::ostream& OpenLogFile(const FeedhoundConfig& config, std::stop_token stop) {
  const std::string name =
      config.add_log_creation_time_ ? utils::MakeLogFileName(config.log_file_) : config.log_file_;
  CheckFilesDistinct(config, name);
  const int fd = OpenForWriting(name, stop);
  if (fd < 0) throw std::invalid_argument("Can't open log file: " + name);
  return Log::QueueLogFile(fd, name);
}
