#pragma once
// The front of a sensor's worker pool: the recovery workers post their checks
// here so that the checks run off the network and recovery threads.

#include <memory>
#include <stop_token>

#include "utils/thread_pool.h"

namespace Actions {

class ActionManager {
 public:
  // As many workers as the machine has hardware threads (2 when it does not say).
  ActionManager();
  virtual ~ActionManager();
  ActionManager(const ActionManager&) = delete;
  ActionManager& operator=(const ActionManager&) = delete;

  void Add(utils::Task actionTask);
  // Requested by Stop and by the destructor: a running job that watches it
  // ends at once, so a stop never waits for a long job.
  std::stop_token StopToken() const { return stop_.get_token(); }
  // Asks running jobs to end and waits until they have, drops queued jobs;
  // the pool stays stopped.
  void Stop();
  // Every queued job runs first.
  void Join();

 private:
  std::stop_source stop_;
  std::unique_ptr<utils::ThreadPool> pool_;
};

}  // namespace Actions
