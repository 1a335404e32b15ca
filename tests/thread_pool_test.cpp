/*
 * Tests the blocking double-ended queue and the worker pool: front and back pushes, a pop that
 * waits for an item, Shutdown dropping queued jobs while running ones finish, Join draining the
 * queue, survival of throwing jobs, jobs submitting jobs, and destruction of an idle pool.
 * BusyPool keeps both workers inside jobs that wait on one shared future, so the other three jobs
 * stay queued until the test sets the promise.
 */
#include "utils/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "utils/threadsafe_queue.h"

namespace {

using namespace std::chrono_literals;

// EmplaceFront puts 3 ahead of 5, so the pops give 3 then 5; the third pop meets an empty queue
// and must block, which the 50 ms timeout shows before 7 is pushed.
TEST(ThreadsafeQueue, FrontAndBackThenBlocksUntilPushed) {
  utils::ThreadsafeQueue<long> queue;
  queue.EmplaceBack(5);
  queue.EmplaceFront(3);
  long value = 0;
  queue.PopFront(value);
  EXPECT_EQ(value, 3);
  queue.PopFront(value);
  EXPECT_EQ(value, 5);
  auto taken = std::async(std::launch::async, [&] {
    long v = 0;
    queue.PopFront(v);
    return v;
  });
  EXPECT_EQ(taken.wait_for(50ms), std::future_status::timeout);
  queue.EmplaceBack(7);
  EXPECT_EQ(taken.get(), 7);
}

// Two workers held busy by a gate; three more jobs queued behind them.
struct BusyPool {
  utils::ThreadPool pool{2};
  std::promise<void> gate;
  // Shared so that every job waits on the same gate, and one set_value releases all of them at
  // once.
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> started{0};
  std::atomic<int> finished{0};

  // Five jobs on two workers: only two can start, and the wait below ensures both have, so the
  // other three are known to be queued when a test acts.
  void SubmitFive() {
    for (int i = 0; i < 5; ++i) {
      pool.Submit([this] {
        ++started;
        open.wait();
        ++finished;
      });
    }
    while (started < 2) std::this_thread::sleep_for(1ms);
  }
};

TEST(ThreadPool, ShutdownDropsQueuedJobsAndLetsRunningOnesFinish) {
  BusyPool p;
  p.SubmitFive();
  auto shutdown = std::async(std::launch::async, [&] { p.pool.Shutdown(); });
  EXPECT_EQ(shutdown.wait_for(50ms), std::future_status::timeout);  // waits for the running two
  p.gate.set_value();
  shutdown.get();
  // Only the two running jobs finish, and started staying at 2 shows the three queued jobs were
  // discarded rather than run.
  EXPECT_EQ(p.finished, 2);
  EXPECT_EQ(p.started, 2);
  // Stopped for good: later calls return at once, later jobs never run.
  p.pool.Submit([&] { ++p.finished; });
  p.pool.Join();
  p.pool.Shutdown();
  // Gives any job that wrongly starts time to raise finished before the count is checked.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(p.finished, 2);
}

TEST(ThreadPool, JoinRunsEveryQueuedJob) {
  BusyPool p;
  p.SubmitFive();
  auto join = std::async(std::launch::async, [&] { p.pool.Join(); });
  // Join must still block here because two jobs are held at the gate and three wait behind them.
  EXPECT_EQ(join.wait_for(50ms), std::future_status::timeout);
  p.gate.set_value();
  join.get();
  EXPECT_EQ(p.finished, 5);
}

TEST(ThreadPool, ThrowingJobIsDroppedAndThePoolGoesOn) {
  utils::ThreadPool pool(1);
  std::promise<int> done;
  // The single worker meets both throwing jobs first, so the promise being set shows it survived
  // exceptions of two different types.
  pool.Submit([] { throw std::runtime_error("lost"); });
  pool.Submit([] { throw 1; });
  pool.Submit([&] { done.set_value(42); });
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), 42);
}

TEST(ThreadPool, JobsMaySubmitJobs) {
  utils::ThreadPool pool(2);
  std::promise<void> inner;
  // The inner Submit is called from a worker thread, so it must not block on the pool's own state.
  pool.Submit([&] { pool.Submit([&] { inner.set_value(); }); });
  EXPECT_EQ(inner.get_future().wait_for(5s), std::future_status::ready);
}

TEST(ThreadPool, DestroyingAnIdlePoolEndsItsWorkers) {
  auto pool = std::make_unique<utils::ThreadPool>(3);
  // The reset runs on another thread so that a hung destructor shows up as a timeout instead of a
  // stuck test.
  auto destroyed = std::async(std::launch::async, [&] { pool.reset(); });
  EXPECT_EQ(destroyed.wait_for(5s), std::future_status::ready);
}

}  // namespace
