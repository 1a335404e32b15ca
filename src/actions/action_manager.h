#pragma once
// The front of a sensor's worker pool: the recovery workers post their checks
// here so that the checks run off the network and recovery threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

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
  // Running jobs finish, queued jobs are dropped; the pool stays stopped. The
  // end of a run is no reason to cut a check short: only a stop that the
  // user asks for does that, through the check's own stop token.
  void Stop();
  // Every queued job runs first.
  void Join();

 private:
  // Test hook (TIDEWATCH_TEST_HOLD_CHECKS_MS): a job waits here before it
  // starts, until the pool is stopped or the hold has passed.
  void HoldForTest();

  std::chrono::milliseconds hold_{0};
  std::mutex hold_mutex_;
  std::condition_variable hold_cv_;
  uint64_t posted_ = 0;   // jobs handed to the pool under the hold
  uint64_t started_ = 0;  // of those, the ones a pool thread has taken
  bool stopping_ = false;
  std::unique_ptr<utils::ThreadPool> pool_;
};

}  // namespace Actions
