#include "scheduler.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

using boost::posix_time::duration_from_string;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

struct RestartCase {
  const char* previous;
  const char* current;
  const char* restart;
  bool due;
};

// The restart fires in the one tick whose interval [previous, current) holds
// the restart instant of either reading's date.
TEST(SchedulerRestart, FiresOnceInTheTickThatPassesTheRestartTime) {
  const RestartCase cases[] = {
      {"2026-12-14 02:59:58.000", "2026-12-14 02:59:59.000", "03:00:00", false},
      {"2026-12-14 02:59:59.500", "2026-12-14 03:00:00.500", "03:00:00", true},
      {"2026-12-14 03:00:00.000", "2026-12-14 03:00:01.000", "03:00:00", true},   // exactly at the previous reading
      {"2026-12-14 02:59:59.000", "2026-12-14 03:00:00.000", "03:00:00", false},  // not yet: fires next tick
      {"2026-12-14 03:00:00.500", "2026-12-14 03:00:01.500", "03:00:00", false},  // already passed today
      {"2026-12-14 10:00:00.000", "2026-12-14 10:00:01.000", "03:00:00", false},
      // Close to midnight: the readings straddle the date change.
      {"2026-12-14 23:59:59.600", "2026-12-15 00:00:00.600", "23:59:59.800", true},
      {"2026-12-14 23:59:59.600", "2026-12-15 00:00:00.600", "00:00:00.200", true},
      {"2026-12-14 23:59:59.600", "2026-12-15 00:00:00.600", "00:00:00.600", false},
      {"2026-12-14 23:59:58.600", "2026-12-14 23:59:59.600", "23:59:59.800", false},
      // Outside one day: never.
      {"2026-12-14 23:59:59.600", "2026-12-15 00:00:00.600", "24:00:00", false},
      {"2026-12-14 00:59:59.600", "2026-12-14 01:00:00.600", "25:00:00", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.previous) + " .. " + c.current + " at " + c.restart);
    EXPECT_EQ(Scheduler::IsRestartDue(time_from_string(c.previous), time_from_string(c.current),
                                      duration_from_string(c.restart)),
              c.due);
  }
}

}  // namespace
