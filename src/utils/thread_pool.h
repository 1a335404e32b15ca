#pragma once
// A fixed set of worker threads running jobs from one queue. Jobs that throw
// are dropped silently; the pool goes on. Once shut down or joined, the pool
// stays stopped: later jobs are accepted but never run.

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "utils/threadsafe_queue.h"

namespace utils {

using Task = std::function<void()>;

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t workers);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void Submit(Task task);
  // Ends the pool without running the jobs still queued; running jobs finish.
  void Shutdown();
  // Ends the pool after every job queued before the call has run.
  void Join();

 private:
  void StartWorkers(std::size_t workers);
  void WorkerRoutine();
  void CloseThreads();

  std::vector<std::jthread> workers_;
  ThreadsafeQueue<Task> task_queue_;
  std::atomic<bool> stop_{false};
};

}  // namespace utils
