#include "receivers/dump_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace receivers {

namespace {

// Large enough that a regular file costs one system call per many records.
constexpr size_t kBufferSize = 1 << 16;

std::string CantOpen(const std::string& name, const char* why = nullptr) {
  std::string text = "Can't open file: " + name;
  if (why != nullptr) text += std::string(" (") + why + ")";
  return text;
}

}  // namespace

#ifdef _WIN32

// Windows reads block; a stop there takes effect at the next record.
DumpInput::DumpInput(const std::string& name) : name_(name), buf_(kBufferSize) {
  fd_ = ::_open(name.c_str(), _O_RDONLY | _O_BINARY);
  if (fd_ < 0) throw std::invalid_argument(CantOpen(name));
  struct _stat64 st;
  if (::_fstat64(fd_, &st) != 0 || (st.st_mode & _S_IFDIR) != 0) {
    ::_close(fd_);
    throw std::invalid_argument(CantOpen(name, "not a regular file, FIFO or device"));
  }
}

DumpInput::~DumpInput() {
  if (fd_ >= 0) ::_close(fd_);
}

void DumpInput::Stop() { stop_ = true; }

bool DumpInput::WaitReadable() { return !stop_; }

bool DumpInput::Fill() {
  if (atEnd_ || stop_) return false;
  const int got = ::_read(fd_, buf_.data(), static_cast<unsigned>(buf_.size()));
  if (got < 0) throw std::runtime_error("Can't read file: " + name_ + ": " + std::strerror(errno));
  if (got == 0) {
    atEnd_ = true;
    return false;
  }
  begin_ = 0;
  end_ = static_cast<size_t>(got);
  return true;
}

#else

DumpInput::DumpInput(const std::string& name) : name_(name), buf_(kBufferSize) {
  // Not blocking, so that opening a FIFO does not wait for its writer.
  fd_ = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw std::invalid_argument(CantOpen(name));
  struct stat st;
  if (::fstat(fd_, &st) != 0 ||
      !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
    ::close(fd_);
    throw std::invalid_argument(CantOpen(name, "not a regular file, FIFO or device"));
  }
  mayWait_ = !S_ISREG(st.st_mode);
  if (!mayWait_) {
    // A regular file never makes a read wait.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return;
  }
  if (::pipe(wake_) != 0) {
    const int error = errno;
    ::close(fd_);
    throw std::runtime_error("Can't read file: " + name + ": " + std::strerror(error));
  }
  for (int fd : wake_) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(wake_[1], F_SETFL, O_NONBLOCK);
}

DumpInput::~DumpInput() {
  for (int fd : {fd_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void DumpInput::Stop() {
  stop_ = true;
  if (wake_[1] >= 0) {
    const char byte = 1;
    // Full means a wake-up is already waiting; nothing more is needed.
    [[maybe_unused]] const auto ignored = ::write(wake_[1], &byte, 1);
  }
}

bool DumpInput::WaitReadable() {
  // A FIFO opened without blocking reports no hang-up before its first writer
  // came, so this waits for that writer, then for its bytes or its end.
  // A first look does not wait: only when nothing is there is the reader told.
  bool told = false;
  for (;;) {
    if (stop_) return false;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, told ? -1 : 0);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("Can't read file: " + name_ + ": " + std::strerror(errno));
    }
    if (ready == 0) {
      told = true;
      if (onWait_) onWait_();
      continue;
    }
    if (stop_ || (fds[1].revents & POLLIN) != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

bool DumpInput::Fill() {
  for (;;) {
    if (atEnd_ || stop_) return false;
    if (mayWait_ && !WaitReadable()) return false;
    const ssize_t got = ::read(fd_, buf_.data(), buf_.size());
    if (got > 0) {
      begin_ = 0;
      end_ = static_cast<size_t>(got);
      return true;
    }
    if (got == 0) {
      atEnd_ = true;
      return false;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    throw std::runtime_error("Can't read file: " + name_ + ": " + std::strerror(errno));
  }
}

#endif

DumpInput::DumpInput(DumpInput&& other) noexcept
    : name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      wake_{std::exchange(other.wake_[0], -1), std::exchange(other.wake_[1], -1)},
      mayWait_(other.mayWait_),
      buf_(std::move(other.buf_)),
      begin_(other.begin_),
      end_(other.end_),
      atEnd_(other.atEnd_),
      onWait_(std::move(other.onWait_)),
      stop_(other.stop_.load()) {}

size_t DumpInput::Read(char* to, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (begin_ == end_ && !Fill()) break;
    const size_t take = std::min(n - done, end_ - begin_);
    std::memcpy(to + done, buf_.data() + begin_, take);
    begin_ += take;
    done += take;
  }
  return done;
}

}  // namespace receivers
