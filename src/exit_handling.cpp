#include "exit_handling.h"

#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

#include "log/queued_streams.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

// Never destroyed: the watcher thread may use them up to the last moment.
std::stop_source& gExitToken = *new std::stop_source;
std::function<void()>& gExitCallback = *new std::function<void()>([] {
  WriteStopLine("Try to stop...");
  gExitToken.request_stop();
});

namespace {
std::atomic<bool> gStopLinesToStandardError{false};
}  // namespace

Log::Logger& StandardOutputLogger() {
  static Log::Logger& logger = *new Log::Logger(std::cout, false);
  return logger;
}

void WriteStandardOutputLine(std::string_view line) {
  // Queued, it never waits: the stop watcher must request the stop whatever
  // standard output does.
  if (Log::PostStandardOutputLine(line)) return;
  Log::Logger& logger = StandardOutputLogger();
  std::scoped_lock lock(logger);
  std::cout << line << std::endl;
}

void WriteStopLine(std::string_view line) {
  if (gStopLinesToStandardError.load()) {
    Log::ErrorLine(line);  // queued, it never waits either
  } else {
    WriteStandardOutputLine(line);
  }
}

void SendStopLinesToStandardError() { gStopLinesToStandardError.store(true); }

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
  // A write past the file-size limit or into a pipe whose reader went away
  // fails (EFBIG, EPIPE) instead of killing the process, so it takes the road
  // of any failed write: the output that failed is reported and closed, the
  // others are finished, and the status says so.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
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
