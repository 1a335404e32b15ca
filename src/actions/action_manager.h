#pragma once
// The front of a sensor's worker pool: the recovery workers post their checks
// here so that the checks run off the network and recovery threads.

#include <memory>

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
  // Running jobs finish, queued jobs are dropped; the pool stays stopped.
  void Stop();
  // Every queued job runs first.
  void Join();

 private:
  std::unique_ptr<utils::ThreadPool> pool_;
};

}  // namespace Actions
