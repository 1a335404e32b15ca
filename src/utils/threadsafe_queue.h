#pragma once
// An unbounded double-ended queue guarded by a mutex; takers block until an
// element arrives. The lock is held only for one container operation.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace utils {

template <typename T>
class ThreadsafeQueue {
 public:
  template <typename U>
  void EmplaceBack(U&& item) {
    {
      std::scoped_lock lock(mutex_);
      queue_.emplace_back(std::forward<U>(item));
    }
    queue_cv_.notify_one();
  }

  template <typename U>
  void EmplaceFront(U&& item) {
    {
      std::scoped_lock lock(mutex_);
      queue_.emplace_front(std::forward<U>(item));
    }
    queue_cv_.notify_one();
  }

  // Puts `item` in the place of the last element when `replaceable(last)`
  // holds, else appends it: a producer whose newer item makes an older one
  // still waiting worthless keeps the queue from growing.
  template <typename U, typename Pred>
  void EmplaceBackOrReplace(U&& item, Pred replaceable) {
    {
      std::scoped_lock lock(mutex_);
      if (!queue_.empty() && replaceable(std::as_const(queue_.back()))) {
        queue_.back() = std::forward<U>(item);
        return;  // the taker was already woken for the element replaced
      }
      queue_.emplace_back(std::forward<U>(item));
    }
    queue_cv_.notify_one();
  }

  // Blocks without limit while the queue is empty.
  void PopFront(T& item) {
    std::unique_lock lock(mutex_);
    queue_cv_.wait(lock, [this] { return !queue_.empty(); });
    item = std::move(queue_.front());
    queue_.pop_front();
  }

 private:
  std::deque<T> queue_;
  std::mutex mutex_;
  std::condition_variable queue_cv_;
};

}  // namespace utils
