#include <gtest/gtest.h>

#include <sstream>

#include "log/lock_logger.h"
#include "stoppable.h"

namespace {

TEST(LockLogger, RoutesInfoToItsStreamAndErrorToStderr) {
  std::ostringstream out;
  Log::Logger logger(out, false);
  testing::internal::CaptureStderr();
  {
    std::scoped_lock lock(logger);
    logger << Log::Info << "info " << 1 << std::endl;
  }
  {
    std::scoped_lock lock(logger);
    logger << Log::Error << "error " << 2 << std::endl;
  }
  // No type set: the previous line's type carries over.
  {
    std::scoped_lock lock(logger);
    logger << "again" << std::endl;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error 2\nagain\n");
  EXPECT_EQ(out.str(), "info 1\n");
}

TEST(LockLogger, RepeatsErrorsToItsStreamInOrder) {
  std::ostringstream file;
  Log::Logger logger(file, true);
  testing::internal::CaptureStderr();
  logger << Log::Info << "a" << std::endl;
  logger << Log::Error << "b" << std::endl;
  logger << Log::Info << "c" << std::endl;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "b\n");
  EXPECT_EQ(file.str(), "a\nb\nc\n");
}

struct Worker : Stoppable {
  bool stopped() const { return stop_token_.stop_requested(); }
  void stop() { stop_token_.request_stop(); }
  std::stop_source source() const { return stop_token_; }
};

TEST(Stoppable, SharedStopStateAndReplacement) {
  Worker a, b;
  b.SetStopToken(a.source());
  b.stop();
  EXPECT_TRUE(a.stopped());
  EXPECT_TRUE(b.stopped());

  Worker c, d;
  d.SetStopToken(c.source());
  std::stop_source fresh;
  d.SetStopToken(fresh);
  c.stop();
  EXPECT_FALSE(d.stopped());
  fresh.request_stop();
  fresh.request_stop();
  EXPECT_TRUE(d.stopped());
}

}  // namespace
