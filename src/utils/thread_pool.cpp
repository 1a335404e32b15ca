#include "utils/thread_pool.h"

#include <system_error>

namespace utils {

ThreadPool::ThreadPool(std::size_t workers) {
  try {
    StartWorkers(workers);
  } catch (...) {
    // Workers already started must end before the queue they wait on goes.
    Shutdown();
    throw;
  }
}

ThreadPool::~ThreadPool() { Shutdown(); }

void ThreadPool::Submit(Task task) { task_queue_.EmplaceBack(std::move(task)); }

void ThreadPool::Shutdown() {
  if (workers_.empty()) return;
  // Stop jobs go ahead of everything queued, so queued jobs never run.
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    task_queue_.EmplaceFront([this] { stop_ = true; });
  }
  CloseThreads();
}

void ThreadPool::Join() {
  if (workers_.empty()) return;
  // Stop jobs go behind everything queued, so queued jobs run first.
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    task_queue_.EmplaceBack([this] { stop_ = true; });
  }
  CloseThreads();
}

void ThreadPool::StartWorkers(std::size_t workers) {
  workers_.reserve(workers_.size() + workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { WorkerRoutine(); });
  }
}

void ThreadPool::WorkerRoutine() {
  while (!stop_) {
    Task task;
    task_queue_.PopFront(task);
    try {
      if (task) task();
    } catch (...) {
      // A failed job is dropped without a message; the worker goes on.
    }
  }
}

void ThreadPool::CloseThreads() {
  for (std::jthread& worker : workers_) {
    worker.request_stop();
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

}  // namespace utils
