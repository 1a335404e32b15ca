#include "log/queued_streams.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "log/lock_logger.h"
#include "utils/file_identity.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Log {

LineQueueBuf::int_type LineQueueBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize LineQueueBuf::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  const std::string_view text(s, static_cast<std::size_t>(n));
  if (waitForRoom_) {
    queue_.Put(text);
  } else {
    queue_.Post(text);
  }
  // A failed write is the queue's to report (once, and not at all for a
  // reader that went away) and to count in the run's status: the writer on
  // the stream sees no error of its own, or it would report it a second time.
  return n;
}

int LineQueueBuf::sync() {
  if (waitForRoom_) queue_.Sync();
  return 0;
}

namespace {

// Set once each (standard output and error first thing in main, the log
// file when it is opened), never destroyed: threads may write up to the last
// moment.
std::atomic<LineQueue*> gOutput{nullptr};
std::atomic<LineQueue*> gError{nullptr};  // gOutput when both are one file
std::atomic<LineQueue*> gLogFile{nullptr};
std::atomic<std::ostream*> gLogFileStream{nullptr};
std::atomic<std::ostream*> gOutputStream{nullptr};  // waits for room

// A reader that went away (| head), or a stream closed from the start (>&-):
// not a failure of the run, and said nowhere, as a program killed by SIGPIPE
// would say nothing.
bool ReaderGone(int error) { return error == EPIPE || error == EBADF; }

// Reports a failed write of one stream on standard error, once.
LineQueue::FailureHandler ReportOnStandardError(const std::string& what, bool quietWhenReaderGone) {
  return [what, quietWhenReaderGone](int error) {
    if (quietWhenReaderGone && ReaderGone(error)) return;
    ErrorLine("Can't write " + what + ": " + std::strerror(error));
  };
}

bool SameFile(int a, int b) {
  const auto fileA = utils::IdentityOf(a), fileB = utils::IdentityOf(b);
  return fileA && fileB && *fileA == *fileB;
}

// Standard output or error whose reader went away does not fail the run;
// anything else lost a log.
bool FailsTheRun(const LineQueue* queue, bool anyError) {
  if (queue == nullptr) return false;
  const std::optional<int> failure = queue->Failure();
  return failure && (anyError || !ReaderGone(*failure));
}

}  // namespace

void QueueStandardStreams() {
  if (gOutput.load() != nullptr) return;
  std::cout.flush();
  std::cerr.flush();
  LineQueue* output;
  LineQueue* error;
  if (SameFile(1, 2)) {
    // One file: one queue, and no other stream to report its failure on.
    output = error = new LineQueue(1, "standard output and error", false);
  } else {
    output = new LineQueue(1, "standard output", false);
    error = new LineQueue(2, "standard error", false);
    output->SetFailureHandler(ReportOnStandardError("standard output", true));
  }
  gOutputStream.store(new std::ostream(new LineQueueBuf(*output, true)));
  std::cout.rdbuf(new LineQueueBuf(*output, false));
  std::cerr.rdbuf(new LineQueueBuf(*error, false));
  gError.store(error);
  gOutput.store(output);
}

void StopWaitingForStandardOutput() {
  LineQueue* output = gOutput.load();
  if (output != nullptr) output->StopWaiting();
}

std::ostream& StandardOutputForOutput() {
  std::ostream* stream = gOutputStream.load();
  return stream != nullptr ? *stream : std::cout;
}

bool PostStandardOutputLine(std::string_view line) {
  LineQueue* output = gOutput.load();
  if (output == nullptr) return false;
  output->PostLine(line);
  return true;
}

std::ostream& QueueLogFile(int fd, const std::string& path) {
  auto* queue = new LineQueue(fd, path, true);
  queue->SetFailureHandler(ReportOnStandardError("log file " + path, false));
  auto* stream = new std::ostream(new LineQueueBuf(*queue, false));
  gLogFileStream.store(stream);
  gLogFile.store(queue);
  return *stream;
}

const LineQueue* LogFileQueue() { return gLogFile.load(); }

void AbandonLogFile() {
  if (LineQueue* const logFile = gLogFile.load()) logFile->Abandon();
}

bool FinishQueues() {
  // The main thread at the end of the run, or a thread that ends the process.
  static std::mutex mutex;
  static bool finished = false;
  static bool ok = true;
  std::scoped_lock lock(mutex);
  if (finished) return ok;
  finished = true;
  LineQueue* const logFile = gLogFile.load();
  LineQueue* const output = gOutput.load();
  LineQueue* const error = gError.load();
  // All under one deadline. Standard error takes lines until the others have
  // ended (their failures are reported there), and goes on writing meanwhile.
  const LineQueue::Clock::time_point deadline = LineQueue::Clock::now() + LineQueue::kFinishLimit;
  LineQueue* const others[] = {logFile, output == error ? nullptr : output};
  for (LineQueue* queue : others) {
    if (queue != nullptr) queue->StartFinish(deadline);
  }
  for (LineQueue* queue : others) {
    if (queue != nullptr) queue->Finish();
  }
  if (error != nullptr) {
    error->StartFinish(deadline);
    error->Finish();
  }
  ok = !FailsTheRun(logFile, true) && !FailsTheRun(output, false) && !FailsTheRun(error, false);
  return ok;
}

}  // namespace Log
