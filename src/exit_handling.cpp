#include "exit_handling.h"

#include <atomic>
#include <iostream>
#include <streambuf>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

// Never destroyed: the watcher thread may use them up to the last moment.
std::stop_source& gExitToken = *new std::stop_source;
std::function<void()>& gExitCallback = *new std::function<void()>([] {
  WriteStandardOutputLine("Try to stop...");
  gExitToken.request_stop();
});

Log::Logger& StandardOutputLogger() {
  static Log::Logger& logger = *new Log::Logger(std::cout, false);
  return logger;
}

namespace {

// Passes everything on to standard output's own buffer and remembers whether
// the last character ended a line.
class LineTrackingBuffer : public std::streambuf {
 public:
  explicit LineTrackingBuffer(std::streambuf* next) : next_(next) {}
  bool LineOpen() const { return lineOpen_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    lineOpen_ = traits_type::to_char_type(c) != '\n';
    return next_->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n > 0) lineOpen_ = s[n - 1] != '\n';
    return next_->sputn(s, n);
  }
  int sync() override { return next_->pubsync(); }

 private:
  std::streambuf* next_;
  std::atomic<bool> lineOpen_{false};
};

// Set once by TrackStandardOutputLines, never destroyed.
std::atomic<LineTrackingBuffer*> gLineTracker{nullptr};

}  // namespace

void TrackStandardOutputLines() {
  std::scoped_lock lock(StandardOutputLogger());
  if (gLineTracker.load() != nullptr) return;
  auto* tracker = new LineTrackingBuffer(std::cout.rdbuf());
  std::cout.rdbuf(tracker);
  gLineTracker.store(tracker);
}

void WriteStandardOutputLine(std::string_view line) {
  Log::Logger& logger = StandardOutputLogger();
  std::scoped_lock lock(logger);
  const LineTrackingBuffer* tracker = gLineTracker.load();
  if (tracker != nullptr && tracker->LineOpen()) std::cout << '\n';
  std::cout << line << std::endl;
}

#ifdef _WIN32

namespace {
BOOL WINAPI ConsoleHandler(DWORD) {
  gExitCallback();
  return TRUE;
}
}  // namespace

bool InstallStopHandling() {
  if (!SetConsoleCtrlHandler(ConsoleHandler, TRUE)) {
    std::cerr << "ERROR: Cannot add an application-defined HandlerRoutine function,"
              << " the system error code is " << GetLastError() << std::endl;
    return false;
  }
  return true;
}

#else

bool InstallStopHandling() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGQUIT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::thread([stopSignals] {
    for (;;) {
      int signal = 0;
      if (sigwait(&stopSignals, &signal) == 0) gExitCallback();
    }
  }).detach();
  return true;
}

#endif
