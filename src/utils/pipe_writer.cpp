#include "utils/pipe_writer.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace utils {

namespace {
// How long a write waits for the reader before it looks at the clock again.
constexpr int kPollMs = 50;
// A pipe smaller than this is grown to it, so that a reader that keeps up
// is woken once per block of a decode's output rather than four times.
constexpr int kPipeBytes = 256 * 1024;
}  // namespace

std::size_t WholeLinesPiece(std::string_view rest, std::size_t room) {
  if (rest.size() <= room) return rest.size();
  const std::size_t lineEnd = rest.substr(0, room).rfind('\n');
  // A line longer than the pipe takes whole goes in pieces one byte short of
  // that: each leaves the last page it fills a byte free, where the line end
  // of a line cut at the end still fits.
  return lineEnd == std::string_view::npos ? room - 1 : lineEnd + 1;
}

PipeWriter::PipeWriter(int fd) : fd_(fd), room_(fd), deadline_(std::numeric_limits<Clock::rep>::max()) {
#ifndef _WIN32
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
#endif
#ifdef __linux__
  // Not a pipe, or one the user's pipe pages do not let grow: kept as it is.
  const int size = ::fcntl(fd_, F_GETPIPE_SZ);
  if (size > 0 && size < kPipeBytes) ::fcntl(fd_, F_SETPIPE_SZ, kPipeBytes);
#endif
}

PipeWriter::~PipeWriter() { Close(); }

void PipeWriter::Close() {
  if (fd_ < 0) return;
#ifdef _WIN32
  ::_close(fd_);
#else
  ::close(fd_);
#endif
  fd_ = -1;
}

void PipeWriter::GiveUpAt(Clock::time_point deadline) {
  const Clock::rep ticks = deadline.time_since_epoch().count();
  Clock::rep current = deadline_.load();
  while (ticks < current && !deadline_.compare_exchange_weak(current, ticks)) {
  }
}

bool PipeWriter::PastDeadline() const {
  const Clock::rep deadline = deadline_.load(std::memory_order_relaxed);
  return deadline != std::numeric_limits<Clock::rep>::max() && Clock::now().time_since_epoch().count() >= deadline;
}

PipeWriter::Outcome PipeWriter::Write(std::string_view bytes, std::size_t& written, int& error) {
  written = 0;
  while (written < bytes.size()) {
    if (PastDeadline()) return Outcome::GaveUp;
    const std::string_view rest = bytes.substr(written);
#ifdef _WIN32
    const int w = ::_write(fd_, rest.data(), static_cast<unsigned>(WholeLinesPiece(rest)));
    if (w <= 0) {
      error = errno;
      return Outcome::Failed;
    }
    written += static_cast<std::size_t>(w);
#else
    const ssize_t w = ::write(fd_, rest.data(), WholeLinesPiece(rest, room_.Room()));
    if (w > 0) {
      room_.Took(static_cast<std::size_t>(w));
      written += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      error = errno;
      return Outcome::Failed;
    }
    pollfd ready{fd_, POLLOUT, 0};
    ::poll(&ready, 1, kPollMs);
#endif
  }
  return Outcome::Written;
}

}  // namespace utils
