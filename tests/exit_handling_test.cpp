/*
 * Tests for stop handling. SIGTERM and SIGQUIT make the process print Try to stop... and request
 * stop on the shared gExitToken, while SIGINT keeps its default action. The exit callback does the
 * same on every call, and LogCaughtException turns any caught exception into one line.
 */
#include "exit_handling.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>
#include <chrono>
#include <sstream>
#include <cstdio>
#include <thread>

#include "run_modes.h"

namespace {

// Runs in a death-test child: stop handling installed, one signal sent to the
// process, then waits for the stop request and reports on standard error.
[[noreturn]] void StopBySignal(int signal) {
  dup2(2, 1);  // "Try to stop..." goes to standard output; show it where the test looks
  InstallStopHandling();
  // Polls up to 200 times at 10 ms, two seconds in all, for the handler to request stop.
  kill(getpid(), signal);
  for (int i = 0; i < 200 && !gExitToken.stop_requested(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, gExitToken.stop_requested() ? "stop requested\n" : "no stop\n");
  std::fflush(stderr);
  // _exit ends the child with code 0 without running atexit handlers or static destructors.
  _exit(0);
}

TEST(StopHandlingDeathTest, TermAndQuitRequestStop) {
  // The threadsafe style runs the child by re-executing the test binary rather than by a plain
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StopBySignal(SIGTERM), testing::ExitedWithCode(0), "\nTry to stop\\.\\.\\.\nstop requested\n$");
  EXPECT_EXIT(StopBySignal(SIGQUIT), testing::ExitedWithCode(0), "\nTry to stop\\.\\.\\.\nstop requested\n$");
}

TEST(StopHandlingDeathTest, InterruptKeepsItsDefaultAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // SIGINT is not taken over, so the child dies of it.
  EXPECT_EXIT(StopBySignal(SIGINT), testing::KilledBySignal(SIGINT), "");
}

TEST(ExitRoutine, WritesTheLineAndRequestsStopEachTime) {
  testing::internal::CaptureStdout();
  gExitCallback();
  gExitCallback();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Try to stop...\nTry to stop...\n");
  EXPECT_TRUE(gExitToken.stop_requested());
  WaitForStop(gExitToken);  // returns at once once requested
}

TEST(CaughtErrors, OneErrorLinePerKind) {
  std::ostringstream file;
  Log::Logger logger(file, true);
  testing::internal::CaptureStderr();
  try {
    throw boost::system::system_error(boost::system::errc::make_error_code(boost::system::errc::permission_denied), "mkdir");
  } catch (...) {
    // Each kind gives one line, the same on standard error and in the log stream. A system_error
    // is named as such although it is also a std::exception, and a thrown int gets a fixed line.
    LogCaughtException(logger);
  }
  try {
    throw std::invalid_argument("Can't open log file: x");
  } catch (...) {
    LogCaughtException(logger);
  }
  try {
    throw 5;
  } catch (...) {
    LogCaughtException(logger);
  }
  const std::string expected =
      "boost::system::system_error: mkdir: Permission denied\n"
      "std::exception: Can't open log file: x\n"
      "unexpected exception\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
  EXPECT_EQ(file.str(), expected);
}

}  // namespace
