#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "exit_handling.h"

namespace {

// "Try to stop..." and "Stopped" wait for a line another thread is writing on
// standard output instead of landing in its middle.
TEST(StandardOutputLine, WaitsForTheLineBeingWritten) {
  Log::Logger& logger = StandardOutputLogger();
  testing::internal::CaptureStdout();
  std::atomic<bool> written{false};
  std::thread writer;
  {
    std::scoped_lock lock(logger);
    logger << Log::Info << "statistics: ";
    writer = std::thread([&] {
      WriteStandardOutputLine("Stopped");
      written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written);
    logger << "1520, 310" << std::endl;
  }
  writer.join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "statistics: 1520, 310\nStopped\n");
}

}  // namespace
