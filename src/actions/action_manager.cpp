#include "actions/action_manager.h"

#include <thread>

#include "utils/test_hook.h"

namespace Actions {

namespace {

std::size_t PoolSize() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 2 : n;
}

// Test hook, not an option: TIDEWATCH_TEST_HOLD_CHECKS_MS=N holds every job
// for N ms from its start, or until the pool is stopped, and the pool's stop
// first waits (as long) until every job posted has started: so a check
// posted before the end of a run is running then, as a check of a day's file
// on a busy machine is, and the tests can show what the end of a run and a
// stop do to it, whatever the machine's speed. Read once per pool, when it
// is built.
std::chrono::milliseconds TestHold() {
  return utils::TestHookMs("TIDEWATCH_TEST_HOLD_CHECKS_MS").value_or(std::chrono::milliseconds(0));
}

}  // namespace

ActionManager::ActionManager() : hold_(TestHold()), pool_(std::make_unique<utils::ThreadPool>(PoolSize())) {}

ActionManager::~ActionManager() { Stop(); }

void ActionManager::Add(utils::Task actionTask) {
  if (hold_.count() > 0) {
    std::scoped_lock lock(hold_mutex_);
    // A job posted after the stop never starts: the stop waits for none such.
    if (!stopping_) {
      ++posted_;
      actionTask = [this, task = std::move(actionTask)] {
        HoldForTest();
        task();
      };
    }
  }
  pool_->Submit(std::move(actionTask));
}

void ActionManager::Stop() {
  {
    std::unique_lock lock(hold_mutex_);
    hold_cv_.wait_for(lock, hold_, [this] { return stopping_ || started_ == posted_; });
    stopping_ = true;
  }
  hold_cv_.notify_all();
  pool_->Shutdown();
}

void ActionManager::Join() { pool_->Join(); }

void ActionManager::HoldForTest() {
  std::unique_lock lock(hold_mutex_);
  ++started_;
  hold_cv_.notify_all();
  hold_cv_.wait_for(lock, hold_, [this] { return stopping_; });
}

}  // namespace Actions
