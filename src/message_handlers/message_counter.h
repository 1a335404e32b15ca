#pragma once
// Counts the packets of one sensor and prints a statistics line once per
// period from a thread of its own:
//   2024-Mar-05 14:03:07.123456: 1520, 310, 57, 0.000, 0.000
// total count, packets per second over the period, the largest increase
// between two 100 ms samples, average net and gate delays (ms).
//
// A period is the whole 100 ms steps its `timeout` holds, and the speed
// divides the period's packets by the time those steps cover: exactly the
// configured period for every multiple of 100 ms, and a true rate for the
// others (a 150 ms period is one step of 100 ms). The periods tile: a line's
// count is where the next period starts, so the speeds of consecutive lines
// account for every packet. Without steps (the first line, periods below
// 100 ms) the speed divides by the time that really passed.

#include <atomic>
#include <chrono>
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
  // Packets without delays (a batch a receiver took): one relaxed atomic
  // addition, cheap enough for the network thread.
  void AddPackets(uint64_t packets) { count_.fetch_add(packets, std::memory_order_relaxed); }
  // One packet; lock-free, called on the receiving thread.
  void Add(int64_t netDelay, int64_t gateDelay) {
    count_.fetch_add(1, std::memory_order_relaxed);
    netDelay_.fetch_add(netDelay, std::memory_order_relaxed);
    gateDelay_.fetch_add(gateDelay, std::memory_order_relaxed);
    if (gateDelay != 0) gateDelayCount_.fetch_add(1, std::memory_order_relaxed);
  }
  uint64_t Count() const { return count_.load(std::memory_order_relaxed); }

  // One statistics line (without the time and ": "): the speed is
  // `periodCount` over `periodMicros`, truncated.
  static std::string FormatFigures(uint64_t count, uint64_t periodCount, int64_t periodMicros, uint64_t maxBurst,
                                   int64_t netDelay, int64_t gateDelay, uint64_t gateDelayCount);

 private:
  void WorkThread();
  void Periods();
  // Writes the line of the period that began at `prevCount`; returns the
  // count it printed.
  uint64_t WriteLine(uint64_t prevCount, int64_t periodMicros, uint64_t maxBurst);
  // Sleeps until `end`; false when stop was requested meanwhile.
  bool SleepUntil(std::chrono::steady_clock::time_point end);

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
