#pragma once
// Lines for one stream of the program's own (standard output, standard error,
// the log file), written by a thread of the queue's own, so that no thread
// that logs ever waits for the stream: a supervisor that stops reading our
// standard error must not stop the network thread, the decoding threads or a
// stop request.
//
// Post never waits. It queues whole lines up to a bound; when the stream has
// fallen so far behind that the bound is reached, the lines are dropped and
// counted, and once there is room again the count is written as one line in
// their place:
//   Log ERROR standard error: 1520 lines not written, the stream fell behind
// Lines keep their order, and a line is never cut: the rest of a line whose
// start was queued is queued too, the rest of one whose start was dropped is
// dropped.
//
// Put waits for room instead (output that must not be lost, such as the JSON
// that tcp_recovery prints), and Sync waits until everything before it is
// written; once a stop is requested (StopWaiting) neither waits any more.
//
// The thread never blocks on the stream: it waits for the stream with poll,
// and a pipe is written through a non-blocking description of its own. So
// Finish, at the end of the run, can give up on a stream that has stalled:
// what it could not write by then is counted as dropped, and the run ends in
// its usual time. A pipe takes a write of up to PIPE_BUF bytes whole or not
// at all, but may take part of a longer one; so everything but a regular
// file is written in pieces of at most PIPE_BUF bytes that end at a line end,
// and what the stream has taken when the end gives up is whole lines. (Not in
// pieces of what the pipe has free, as an output FIFO is: a standard stream's
// pipe may have other writers, whose bytes fill pages that cannot be counted,
// and a piece of PIPE_BUF is never mixed with theirs; what these streams
// carry is small beside a decode's output.) Only a
// line longer than PIPE_BUF goes out in several pieces; when the end gives up
// inside one, the cut line gets its line end if the stream takes the byte, so
// whatever reads the stream after us starts on a line of its own.
//
// A write that fails (a closed pipe, a full disk, the file-size limit) is
// remembered with its error; nothing more is written to that stream, and the
// failure handler (set before the first line) is called once, on the queue's
// thread. An owned regular file (the log file) is first cut back to its last
// whole line, so it never ends inside one.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace Log {

class LineQueue {
 public:
  static constexpr std::size_t kMaxQueuedBytes = std::size_t{1} << 20;
  using Clock = std::chrono::steady_clock;
  // At the end, a stream that has taken nothing for this long has stalled.
  static constexpr std::chrono::milliseconds kStallLimit{500};
  // And the end waits at most this long for a stream that keeps moving.
  static constexpr std::chrono::milliseconds kFinishLimit{3000};

  // Called with the error number when a write fails.
  using FailureHandler = std::function<void(int error)>;

  // Writes to `fd`, which it closes at Finish only when `ownsFd`. `name`
  // names the stream in the line of dropped lines ("standard error", a path).
  LineQueue(int fd, std::string name, bool ownsFd, std::size_t maxQueuedBytes = kMaxQueuedBytes);
  // Finish().
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  void SetFailureHandler(FailureHandler handler);

  // Queues `text` (whole lines, or a piece of one) without waiting; dropped
  // and counted when the queue is full. After Finish nothing is queued.
  void Post(std::string_view text);
  // Queues `line` and a line end as a line of its own: when the text before
  // it left its line open (a JSON element waiting for its separator), a line
  // end comes first. Never waits.
  void PostLine(std::string_view line);
  // Queues `text`, waiting while the queue is full; false (nothing queued)
  // once a write has failed or the queue is finished. After StopWaiting it
  // never waits: `text` is queued or dropped as Post would.
  bool Put(std::string_view text);
  // Waits until everything queued before it is written; false when a write
  // failed (or the queue finished before). After StopWaiting it returns at
  // once, true unless a write failed.
  bool Sync();
  // A stop was requested: from now on Put and Sync never wait, and those
  // waiting return. What the stream has not taken by the end is dropped there
  // like any other line, so a stream that has stalled cannot hold the stop up.
  void StopWaiting();
  // Starts the end without waiting for it: nothing more is queued, and the
  // thread writes what is queued until the stream stalls (kStallLimit without
  // taking a byte) or `deadline` has passed, counts the rest as dropped and
  // ends. So several queues end together under one deadline. Later calls do
  // nothing.
  void StartFinish(Clock::time_point deadline);
  // StartFinish with kFinishLimit from now (unless started already), then
  // waits for the thread to end and closes the descriptors.
  void Finish();
  // The stream is not ours to write after all (a log file found to be the
  // output file once both were open): what is queued is dropped without a
  // word, nothing more is queued, and the queue ends as at Finish, having
  // written nothing more.
  void Abandon();

  // The error number of the failed write, or nothing.
  std::optional<int> Failure() const;
  // Lines dropped so far (also those given up on at Finish).
  uint64_t Dropped() const;
  const std::string& Name() const { return name_; }
  int Fd() const { return fd_; }

 private:
  enum class Outcome { Written, Failed, GaveUp };

  void Run();
  // Post, with the lock held.
  void PostLocked(std::string_view text);
  // Queues under the lock, the line of dropped lines first when one is due.
  void Accept(std::string_view text);
  void CountDropped(std::string_view text);
  // Writes `bytes` (whole items) to the stream; `written` says how far it
  // got, `error` why it failed.
  Outcome Write(std::string_view bytes, std::size_t& written, int& error);
  // How much of `rest` the next write offers: at most PIPE_BUF bytes ending
  // at a line end, or for a regular file up to a batch.
  std::size_t Piece(std::string_view rest) const;
  // Keeps count of the bytes and whole lines the stream has taken.
  void Taken(std::string_view piece);
  // The end gave up inside a line: its line end, if the stream takes it now.
  void EndCutLine();
  // After a failed write: an owned regular file is cut back to its whole lines.
  void CutBackToWholeLines();
  // At the end: the stream has stalled, or the time is up.
  bool GiveUp() const;

  const int fd_;
  int writeFd_;  // fd_, or a non-blocking description of the same pipe
  const std::string name_;
  const bool ownsFd_;
  const std::size_t maxQueuedBytes_;
  bool regularFile_ = false;  // written in batches, not in pieces of whole lines
  FailureHandler onFailure_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;   // something to write, or Finish
  std::condition_variable moved_;  // something was written, failed or finished
  std::deque<std::string> items_;
  std::size_t queuedBytes_ = 0;  // in items_ and being written
  uint64_t acceptedBytes_ = 0;   // since the start, for Sync
  uint64_t doneBytes_ = 0;       // written, or given up on
  bool lineOpen_ = false;        // the last text queued did not end its line
  bool droppingLine_ = false;    // the start of the current line was dropped
  uint64_t dropped_ = 0;         // dropped lines not reported yet
  uint64_t droppedTotal_ = 0;
  std::optional<int> failure_;
  bool gaveUp_ = false;  // Finish gave up on a stalled stream
  bool noWaiting_ = false;  // StopWaiting: Put and Sync never wait
  bool finishing_ = false;
  bool ended_ = false;   // the thread has ended
  bool closed_ = false;  // the descriptors are closed
  Clock::time_point finishDeadline_;
  // Written by the thread only: since when the stream has taken nothing, and
  // what it has taken (all of it, and up to its last line end).
  std::optional<Clock::time_point> stalledSince_;
  uint64_t takenBytes_ = 0;
  uint64_t wholeLineBytes_ = 0;
  std::thread thread_;
};

}  // namespace Log
