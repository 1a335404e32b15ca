#pragma once
// Writing to a file that may make the writer wait for as long as its reader
// likes: a FIFO whose reader holds it open and does not read, a device. The
// writer never blocks in write(): it waits with poll, so a time to give up,
// set from another thread (at a stop), ends a write the reader does not take.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace utils {

// How much of `rest` to offer a pipe in one write: all of it up to PIPE_BUF
// bytes, else the longest run of whole lines that fits in PIPE_BUF (a pipe
// takes that much whole or not at all, so what it has taken when the writer
// gives up ends at a line end), else PIPE_BUF - 1 bytes of a longer line.
std::size_t WholeLinesPiece(std::string_view rest);

class PipeWriter {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Outcome { Written, Failed, GaveUp };

  // Takes over `fd`, a description of the caller's own (OpenForWriting), and
  // closes it (Close) when destroyed.
  explicit PipeWriter(int fd);
  ~PipeWriter();
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  // Writes `bytes` in pieces of whole lines (WholeLinesPiece). `written` says
  // how far it got; `error` is the error number of a failed write.
  Outcome Write(std::string_view bytes, std::size_t& written, int& error);
  // From now on a write gives up once `deadline` has passed. Any thread; the
  // earliest deadline holds.
  void GiveUpAt(Clock::time_point deadline);
  // Closes the descriptor, so the reader sees the end; nothing is written
  // after it. Later calls do nothing.
  void Close();

 private:
  bool PastDeadline() const;

  int fd_;
  std::atomic<Clock::rep> deadline_;  // Clock ticks since its epoch
};

}  // namespace utils
