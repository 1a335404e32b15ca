#include "utils/pipe_room.h"

#include <algorithm>

#ifndef _WIN32
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <fcntl.h>
#include <sys/ioctl.h>
#endif

namespace utils {

#ifdef PIPE_BUF
const std::size_t PipeRoom::kAtomic = PIPE_BUF;
#else
const std::size_t PipeRoom::kAtomic = 4096;
#endif

PipeRoom::PipeRoom(int fd) : fd_(fd) {
#ifdef __linux__
  struct stat st {};
  pipe_ = ::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0) page_ = static_cast<std::size_t>(page);
#endif
}

std::size_t PipeRoom::Room() {
#ifdef __linux__
  if (!pipe_) return kAtomic;
  // Asked each time: the capacity may be changed while the pipe is open.
  const int capacity = ::fcntl(fd_, F_GETPIPE_SZ);
  int unread = 0;
  if (capacity <= 0 || ::ioctl(fd_, FIONREAD, &unread) != 0 || unread < 0) {
    // Not to be counted after all: nothing more is kept.
    pipe_ = false;
    writes_.clear();
    return kAtomic;
  }
  const auto left = static_cast<std::size_t>(unread);
  // The writes read to their end have left the pipe.
  while (!writes_.empty() && writesBytes_ - writes_.front() >= left) {
    writesBytes_ -= writes_.front();
    writesPages_ -= Pages(writes_.front());
    writes_.pop_front();
  }
  // Bytes that are not ours fill slots we cannot count.
  if (writesBytes_ < left) return kAtomic;
  std::size_t used = writesPages_;
  if (!writes_.empty()) {
    // The oldest write may be partly read: its unread end spans at most one
    // slot more than its pages.
    const std::size_t oldest = writes_.front();
    const std::size_t unreadOfOldest = left - (writesBytes_ - oldest);
    used = used - Pages(oldest) + std::min(Pages(oldest), Pages(unreadOfOldest) + 1);
  }
  const std::size_t slots = static_cast<std::size_t>(capacity) / page_;
  return slots > used ? std::max(kAtomic, (slots - used) * page_) : kAtomic;
#else
  return kAtomic;
#endif
}

void PipeRoom::Took(std::size_t bytes) {
  if (!pipe_ || bytes == 0) return;
  writes_.push_back(bytes);
  writesBytes_ += bytes;
  writesPages_ += Pages(bytes);
}

}  // namespace utils
