#pragma once
// Counts the packets of one sensor and prints a statistics line once per
// period from a thread of its own:
//   2024-Mar-05 14:03:07.123456: 1520, 310, 57, 0.000, 0.000
// total count, packets per second over the period, the largest increase
// between two 100 ms samples, average net and gate delays (ms).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include <boost/thread/thread.hpp>

#include "log/lock_logger.h"

class MessageCounter {
 public:
  using Writer = Log::LockWriter<std::ostream>;
  static constexpr int64_t kStepMs = 100;

  // `timeout` is the period in milliseconds; no thread runs until Start.
  MessageCounter(Writer& writer, int64_t timeout);
  ~MessageCounter();
  MessageCounter(const MessageCounter&) = delete;
  MessageCounter& operator=(const MessageCounter&) = delete;

  // Starts the statistics thread, once.
  void Start();
  // One packet; lock-free, called on the receiving thread.
  void Add(int64_t netDelay, int64_t gateDelay) {
    count_.fetch_add(1, std::memory_order_relaxed);
    netDelay_.fetch_add(netDelay, std::memory_order_relaxed);
    gateDelay_.fetch_add(gateDelay, std::memory_order_relaxed);
    if (gateDelay != 0) gateDelayCount_.fetch_add(1, std::memory_order_relaxed);
  }
  uint64_t Count() const { return count_.load(std::memory_order_relaxed); }

  // One statistics line (without the time and ": "): the speed divides by the
  // time that really passed, so any period gives a true packets-per-second.
  static std::string FormatFigures(uint64_t count, uint64_t periodCount, int64_t elapsedMicros, uint64_t maxBurst,
                                   int64_t netDelay, int64_t gateDelay, uint64_t gateDelayCount);

 private:
  void WorkThread();
  void Periods();
  void WriteLine(uint64_t prevCount, int64_t elapsedMicros, uint64_t maxBurst);
  // Sleeps one step; false when stop was requested meanwhile.
  bool SleepStep();

  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> count_{0};
  std::atomic<uint64_t> gateDelayCount_{0};
  std::atomic<int64_t> netDelay_{0};
  std::atomic<int64_t> gateDelay_{0};
  std::unique_ptr<boost::thread> pThread_;
  Writer& writer_;
  int64_t timeout_;
  int64_t createdMicros_;  // steady clock
  std::mutex wakeMutex_;
  std::condition_variable wake_;
};
