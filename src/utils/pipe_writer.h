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

#include "utils/pipe_room.h"

namespace utils {

// How much of `rest` to offer a pipe in one write that it takes whole when
// it is at most `room` bytes (PIPE_BUF: then whole or not at all; PipeRoom:
// what the pipe has free): all of it up to `room` bytes, else the longest run
// of whole lines that fits in `room`, so what the pipe has taken when the
// writer gives up ends at a line end, else `room` - 1 bytes of a longer line.
std::size_t WholeLinesPiece(std::string_view rest, std::size_t room = PipeRoom::kAtomic);

class PipeWriter {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Outcome { Written, Failed, GaveUp };

  // Takes over `fd`, a description of the caller's own (OpenForWriting), and
  // closes it (Close) when destroyed. A pipe smaller than 256 KiB is grown
  // to that where the system lets it.
  explicit PipeWriter(int fd);
  ~PipeWriter();
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  // Writes `bytes` in pieces of whole lines (WholeLinesPiece), each as large
  // as the pipe takes whole at the time (PipeRoom), so a reader that keeps up
  // is woken once per pipeful, not once per PIPE_BUF. `written` says how far
  // it got; `error` is the error number of a failed write.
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
  PipeRoom room_;  // used by the writing thread only
  std::atomic<Clock::rep> deadline_;  // Clock ticks since its epoch
};

}  // namespace utils
