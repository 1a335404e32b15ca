#include "log/line_queue.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "utils/cut_back.h"
#include "utils/pipe_writer.h"

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Log {

namespace {

// Items are joined into writes of at most this much.
constexpr std::size_t kBatchBytes = 64 * 1024;
// How long the thread waits for the stream before it looks at the clock again.
constexpr int kPollMs = 50;

std::string DroppedLine(const std::string& name, uint64_t count) {
  return "Log ERROR " + name + ": " + std::to_string(count) + (count == 1 ? " line" : " lines") +
         " not written, the stream fell behind\n";
}

uint64_t LineEnds(std::string_view text) { return static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')); }

#ifdef _WIN32
bool IsRegularFile(int fd) {
  struct _stat st {};
  return ::_fstat(fd, &st) == 0 && (st.st_mode & _S_IFREG) != 0;
}
#else
bool IsRegularFile(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// A description of the pipe behind `fd` of our own, in non-blocking mode, so
// that no write can ever wait for the reader; -1 when `fd` is no pipe (or the
// system will not give one). Setting O_NONBLOCK on `fd` itself would change
// the description the shell and other processes share with us.
int NonBlockingPipe(int fd) {
#ifdef __linux__
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
#else
  (void)fd;
  return -1;
#endif
}
#endif

}  // namespace

LineQueue::LineQueue(int fd, std::string name, bool ownsFd, std::size_t maxQueuedBytes)
    : fd_(fd),
      writeFd_(fd),
      name_(std::move(name)),
      ownsFd_(ownsFd),
      maxQueuedBytes_(maxQueuedBytes),
      regularFile_(IsRegularFile(fd)) {
#ifndef _WIN32
  const int own = NonBlockingPipe(fd_);
  if (own >= 0) writeFd_ = own;
#endif
  thread_ = std::thread([this] { Run(); });
}

LineQueue::~LineQueue() {
  Finish();
  if (thread_.joinable()) thread_.join();
}

void LineQueue::SetFailureHandler(FailureHandler handler) {
  std::scoped_lock lock(mutex_);
  onFailure_ = std::move(handler);
}

void LineQueue::Post(std::string_view text) {
  if (text.empty()) return;
  std::scoped_lock lock(mutex_);
  PostLocked(text);
}

void LineQueue::PostLocked(std::string_view text) {
  if (finishing_ || failure_) return;
  // The rest of a line whose start was queued is queued whatever the bound,
  // and the rest of one whose start was dropped is dropped: lines stay whole.
  const bool full = queuedBytes_ != 0 && queuedBytes_ + text.size() > maxQueuedBytes_;
  if (droppingLine_ || (!lineOpen_ && full)) {
    CountDropped(text);
    droppingLine_ = text.back() != '\n';
    return;
  }
  Accept(text);
}

void LineQueue::PostLine(std::string_view line) {
  std::scoped_lock lock(mutex_);
  if (finishing_ || failure_) return;
  std::string whole;
  whole.reserve(line.size() + 2);
  if (lineOpen_) whole.push_back('\n');
  whole.append(line).push_back('\n');
  droppingLine_ = false;
  if (queuedBytes_ != 0 && queuedBytes_ + whole.size() > maxQueuedBytes_) {
    CountDropped(whole);
    return;
  }
  Accept(whole);
}

bool LineQueue::Put(std::string_view text) {
  std::unique_lock lock(mutex_);
  moved_.wait(lock, [&] {
    return failure_ || finishing_ || noWaiting_ || queuedBytes_ == 0 ||
           queuedBytes_ + text.size() <= maxQueuedBytes_;
  });
  if (failure_ || finishing_) return false;
  if (text.empty()) return true;
  if (noWaiting_) {
    PostLocked(text);
  } else {
    Accept(text);
  }
  return true;
}

bool LineQueue::Sync() {
  std::unique_lock lock(mutex_);
  const uint64_t target = acceptedBytes_;
  moved_.wait(lock, [&] { return failure_ || ended_ || noWaiting_ || doneBytes_ >= target; });
  if (noWaiting_) return !failure_;
  return !failure_ && !gaveUp_ && doneBytes_ >= target;
}

void LineQueue::StopWaiting() {
  std::scoped_lock lock(mutex_);
  noWaiting_ = true;
  moved_.notify_all();
}

void LineQueue::StartFinish(Clock::time_point deadline) {
  std::scoped_lock lock(mutex_);
  if (finishing_) return;
  finishing_ = true;
  finishDeadline_ = deadline;
  wake_.notify_all();
  moved_.notify_all();
}

void LineQueue::Finish() {
  // From the queue's own thread (its failure handler ending the process) the
  // thread cannot be waited for.
  if (std::this_thread::get_id() == thread_.get_id()) return;
  StartFinish(Clock::now() + kFinishLimit);
  std::unique_lock lock(mutex_);
  // The thread gives up by itself by the deadline; the margin covers its last
  // wait for the stream.
  moved_.wait_until(lock, finishDeadline_ + std::chrono::milliseconds(4 * kPollMs), [this] { return ended_; });
  if (!ended_ || closed_) return;
  closed_ = true;
#ifndef _WIN32
  if (writeFd_ != fd_) ::close(writeFd_);
  if (ownsFd_) ::close(fd_);
#else
  if (ownsFd_) ::_close(fd_);
#endif
}

void LineQueue::Abandon() {
  std::scoped_lock lock(mutex_);
  for (const std::string& item : items_) {
    queuedBytes_ -= item.size();
    doneBytes_ += item.size();
  }
  items_.clear();
  dropped_ = 0;  // no line of dropped lines either
  if (!finishing_) {
    finishing_ = true;
    finishDeadline_ = Clock::now();
  }
  wake_.notify_all();
  moved_.notify_all();
}

std::optional<int> LineQueue::Failure() const {
  std::scoped_lock lock(mutex_);
  return failure_;
}

uint64_t LineQueue::Dropped() const {
  std::scoped_lock lock(mutex_);
  return droppedTotal_;
}

void LineQueue::Accept(std::string_view text) {
  if (dropped_ != 0 && !lineOpen_) {
    std::string line = DroppedLine(name_, dropped_);
    dropped_ = 0;
    queuedBytes_ += line.size();
    acceptedBytes_ += line.size();
    items_.push_back(std::move(line));
  }
  items_.emplace_back(text);
  queuedBytes_ += text.size();
  acceptedBytes_ += text.size();
  lineOpen_ = text.back() != '\n';
  wake_.notify_one();
}

void LineQueue::CountDropped(std::string_view text) {
  const uint64_t lines = LineEnds(text);
  dropped_ += lines;
  droppedTotal_ += lines;
}

void LineQueue::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Once the stream has moved again, the count of what it missed.
    const auto reportDue = [this] { return dropped_ != 0 && !lineOpen_ && !failure_; };
    wake_.wait(lock, [&] { return !items_.empty() || finishing_ || reportDue(); });
    if (items_.empty() && reportDue()) {
      std::string line = DroppedLine(name_, dropped_);
      dropped_ = 0;
      queuedBytes_ += line.size();
      acceptedBytes_ += line.size();
      items_.push_back(std::move(line));
    }
    if (items_.empty()) break;  // finishing, and everything is written
    std::string batch = std::move(items_.front());
    items_.pop_front();
    while (!items_.empty() && batch.size() + items_.front().size() <= kBatchBytes) {
      batch += items_.front();
      items_.pop_front();
    }
    lock.unlock();
    std::size_t written = 0;
    int error = 0;
    const Outcome outcome = Write(batch, written, error);
    if (outcome == Outcome::Failed) CutBackToWholeLines();
    lock.lock();
    queuedBytes_ -= batch.size();
    doneBytes_ += batch.size();
    if (outcome == Outcome::Written) {
      moved_.notify_all();
      continue;
    }
    // Nothing more goes to this stream.
    for (const std::string& item : items_) {
      queuedBytes_ -= item.size();
      doneBytes_ += item.size();
      if (outcome == Outcome::GaveUp) CountDropped(item);
    }
    items_.clear();
    if (outcome == Outcome::GaveUp) {
      CountDropped(std::string_view(batch).substr(written));
      gaveUp_ = true;
      break;
    }
    failure_ = error;
    moved_.notify_all();
    if (onFailure_) {
      const FailureHandler handler = onFailure_;
      lock.unlock();
      handler(error);
      lock.lock();
    }
  }
  ended_ = true;
  moved_.notify_all();
}

LineQueue::Outcome LineQueue::Write(std::string_view bytes, std::size_t& written, int& error) {
  written = 0;
#ifdef _WIN32
  while (written < bytes.size()) {
    const std::string_view rest = bytes.substr(written);
    const int n = ::_write(fd_, rest.data(), static_cast<unsigned>(rest.size()));
    if (n <= 0) {
      error = errno;
      return Outcome::Failed;
    }
    Taken(rest.substr(0, static_cast<std::size_t>(n)));
    written += static_cast<std::size_t>(n);
  }
  return Outcome::Written;
#else
  while (written < bytes.size()) {
    pollfd ready{writeFd_, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, kPollMs);
    if (polled < 0 && errno != EINTR) {
      error = errno;
      return Outcome::Failed;
    }
    bool took = false;
    // A description of our own never blocks, so it is tried also when poll
    // says no: a pipe poll calls full may still have room in its last page.
    if (polled > 0 || writeFd_ != fd_) {
      const std::string_view rest = bytes.substr(written);
      const ssize_t w = ::write(writeFd_, rest.data(), Piece(rest));
      if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        error = errno;
        return Outcome::Failed;
      }
      took = w > 0;
      if (took) {
        Taken(rest.substr(0, static_cast<std::size_t>(w)));
        written += static_cast<std::size_t>(w);
      }
    }
    if (took) {
      stalledSince_.reset();
    } else if (!stalledSince_) {
      stalledSince_ = Clock::now();
    }
    // Also after a write that went through: at the end, a stream that keeps
    // moving slowly gets until the deadline and no more.
    if (written < bytes.size() && GiveUp()) {
      EndCutLine();
      return Outcome::GaveUp;
    }
  }
  return Outcome::Written;
#endif
}

std::size_t LineQueue::Piece(std::string_view rest) const {
  if (regularFile_) return std::min(rest.size(), kBatchBytes);
  return utils::WholeLinesPiece(rest);
}

void LineQueue::Taken(std::string_view piece) {
  const std::size_t lineEnd = piece.rfind('\n');
  if (lineEnd != std::string_view::npos) wholeLineBytes_ = takenBytes_ + lineEnd + 1;
  takenBytes_ += piece.size();
}

void LineQueue::EndCutLine() {
  if (regularFile_ || takenBytes_ == wholeLineBytes_) return;
#ifndef _WIN32
  // A blocking description is written only when poll says it will not wait.
  pollfd ready{writeFd_, POLLOUT, 0};
  if (writeFd_ == fd_ && ::poll(&ready, 1, 0) <= 0) return;
  if (::write(writeFd_, "\n", 1) == 1) Taken("\n");
#endif
}

void LineQueue::CutBackToWholeLines() {
  // Only a file of our own: a standard stream's file may hold others' text
  // before ours, and its size is not ours to change.
  if (!ownsFd_ || !regularFile_ || takenBytes_ == wholeLineBytes_) return;
  if (utils::CutBack(fd_, wholeLineBytes_)) takenBytes_ = wholeLineBytes_;
}

bool LineQueue::GiveUp() const {
  std::scoped_lock lock(mutex_);
  if (!finishing_) return false;
  const auto now = Clock::now();
  return now >= finishDeadline_ || (stalledSince_ && now - *stalledSince_ >= kStallLimit);
}

}  // namespace Log
