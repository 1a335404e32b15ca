#pragma once
// The program's own streams written through line queues (LineQueue): standard
// output, standard error and the log file. Once main has called
// QueueStandardStreams, every line written to std::cout or std::cerr (the
// loggers' lines, "Try to stop...", the statistics) is queued and written by
// a thread of its own, so no thread of the run waits for a stream that has
// stalled. Before that call (the tests) the standard streams are written
// directly, as usual.
//
// Standard output and standard error that are one file (2>&1, one terminal)
// share one queue, so their lines keep their order there too.

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "log/line_queue.h"

namespace Log {

// Hands everything written to it to a LineQueue: without waiting (Post: log
// lines, dropped when the queue is full) or waiting for room (Put: output
// that must not be lost, whose flush waits until it is written). A write the
// stream failed is reported by the queue, so the writer sees no error.
class LineQueueBuf : public std::streambuf {
 public:
  LineQueueBuf(LineQueue& queue, bool waitForRoom) : queue_(queue), waitForRoom_(waitForRoom) {}
  LineQueue& Queue() const { return queue_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  LineQueue& queue_;
  bool waitForRoom_;
};

// From here on std::cout and std::cerr go through line queues. Call it once,
// first thing in main: after the stop signals are blocked (the queues' threads
// inherit the mask) and before anything else writes there.
void QueueStandardStreams();

// Standard output for output that must not be lost (the JSON tcp_recovery
// prints): queued in order with the log lines, but waiting for room rather
// than dropped, until StopWaitingForStandardOutput. std::cout when the streams
// are not queued.
std::ostream& StandardOutputForOutput();

// A stop was requested: output on standard output no longer waits for room
// or for the stream (LineQueue::StopWaiting), so a reader that stopped reading
// cannot hold the stop up. Does nothing when standard output is not queued.
void StopWaitingForStandardOutput();

// Queues `line` on standard output as a line of its own (LineQueue::PostLine);
// false, with nothing done, when standard output is not queued.
bool PostStandardOutputLine(std::string_view line);

// Takes over `fd`, the log file `path` opened for writing (OpenLogFile), and
// returns a stream whose lines its queue writes; a write that fails gives one
// Error line on standard error and fails the run (FinishQueues). The stream
// lives until the process ends.
std::ostream& QueueLogFile(int fd, const std::string& path);

// The queue of the log file QueueLogFile took over (its descriptor and
// name), or null when the run has none.
const LineQueue* LogFileQueue();

// The log file turned out to be the output: nothing more is written to it,
// not even the error that refuses the run (LineQueue::Abandon). Does nothing
// when the run has no log file.
void AbandonLogFile();

// At the end of the run: every queue writes what its stream takes by one
// deadline (LineQueue::Finish), all at once; standard error takes lines until
// the others have ended (they report their failures there). True unless a log
// stream failed: the log file for any reason, standard output or error for
// any but a reader that went away (| head ends nobody's run, and is not
// reported either) or a stream closed from the start (>&-). Later calls only
// repeat the answer.
bool FinishQueues();

}  // namespace Log
