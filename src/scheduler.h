#pragma once
// Runs the sensor of a live decode or dump run on a thread of its own and
// rebuilds it once a day at a set local time, so that each day's output lands
// in a new dated directory.

#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/scoped_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>
#include <string>

#include "feedhound_config.h"
#include "log/lock_logger.h"
#include "stoppable.h"
#include "utils/write_failure_flag.h"

class Feedhound;

class Scheduler : public Stoppable {
 public:
  // Every sensor it builds sets `writeFailure` when one of its outputs fails to write.
  Scheduler(const FeedhoundConfig& config, Log::LockLogger<std::ostream>& logger,
            utils::WriteFailureFlagPtr writeFailure = nullptr);
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  // Ends the thread (within about a second, or once a sensor build in progress
  // has finished), then destroys the current sensor. Not on the scheduler thread.
  ~Scheduler();

  // Starts the scheduler thread and returns at once; every sensor gets sockets
  // with `receiveBufSize`.
  void Run(int receiveBufSize);
  // Ends the thread as the destructor does and stops the current sensor, whose
  // outputs are then complete ("Stopped" follows). Not on the scheduler thread.
  void Stop();

  // Whether the daily restart at `restartTime` (since local midnight) falls in
  // (previous, current]: previous <= instant < current, where the instant is
  // taken on the date of either reading, so a restart time just before
  // midnight is not skipped when the readings straddle the date change. A
  // restart time outside one day never fires.
  static bool IsRestartDue(const boost::posix_time::ptime& previous, const boost::posix_time::ptime& current,
                           const boost::posix_time::time_duration& restartTime);

 private:
  void RunSensor(int receiveBufSize);
  void WorkThread(int receiveBufSize);
  // Releases the current sensor, writes `line` as an Error line and ends the
  // process with status 1.
  [[noreturn]] void Fail(const std::string& line);

  std::atomic<bool> stop_{false};
  FeedhoundConfig config_;
  boost::posix_time::time_duration restartTime_;
  Log::LockLogger<std::ostream>& logger_;
  utils::WriteFailureFlagPtr writeFailure_;
  boost::shared_ptr<Feedhound> pFeedhound_;
  boost::scoped_ptr<boost::thread> pThread_;
};
