/*
 * Opens an output file for writing without hanging on a FIFO that has no reader yet, and tells
 * whether a name is a special file. On POSIX the open is non-blocking, so a FIFO without a reader
 * fails with ENXIO instead of waiting, and the loop sleeps and tries again until a reader comes or
 * a stop is requested. On Windows the open is plain and no name counts as special.
 */
#include "utils/open_for_writing.h"

#include <chrono>
#include <thread>

#include "stoppable.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace utils {

#ifdef _WIN32

int OpenForWriting(const std::string& name, std::stop_token) {
  return ::_open(name.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
}

bool IsSpecialFile(const std::string&) { return false; }

#else

namespace {

constexpr auto kReaderPoll = std::chrono::milliseconds(100);

bool IsFifo(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

int OpenForWriting(const std::string& name, std::stop_token stop) {
  for (;;) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // a description of our own
      return fd;
    }
    // ENXIO is also what a socket file gives, which no wait would mend.
    if (errno != ENXIO || !IsFifo(name)) return -1;
    // Checked between tries, so a stop request ends the wait within about one 100 ms poll.
    if (stop.stop_requested()) throw StopRequested();
    std::this_thread::sleep_for(kReaderPoll);
  }
}

bool IsSpecialFile(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

#endif

}  // namespace utils
