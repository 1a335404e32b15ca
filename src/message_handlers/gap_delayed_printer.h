#pragma once
// Holds each gap for a while so that late messages can still fill it, and
// prints only what is left of it, through a GapPrinter, from its own thread.
// Out-of-order numbers fill pending gaps and are not printed; duplicates are
// ignored.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "message_handlers/gap_printer.h"

class GapDelayedPrinter : public IGapPrinter {
 public:
  // Gaps received at least this long ago are printed (or dropped when filled).
  static inline const boost::posix_time::time_duration kHold = boost::posix_time::milliseconds(300);
  // How often the printing thread looks at the held gaps.
  static constexpr auto kPass = std::chrono::milliseconds(100);

  // Keeps gaps in receive-time order; gaps received at the same time are all kept.
  using Gaps = std::multiset<Gap>;

  // Starts the printing thread at once.
  GapDelayedPrinter(const std::string& feedName, Log::LockWriter<std::ostream>& out, Log::Logger& logger);
  // Stops the thread and prints what is still held, so no gap is lost.
  ~GapDelayedPrinter() override;
  GapDelayedPrinter(const GapDelayedPrinter&) = delete;
  GapDelayedPrinter& operator=(const GapDelayedPrinter&) = delete;

  void OnGap(const Gap& g, size_t received) override;
  void OnOutOfOrder(const boost::posix_time::ptime& ptCurrent, const std::string& sendingTime,
                    size_t prevSeqNum, size_t currentSeqNum) override;
  void OnDuplicate(const boost::posix_time::ptime& ptCurrent, const std::string& sendingTime,
                   size_t prevSeqNum, size_t currentSeqNum) override;

 private:
  void WorkThread();
  // Prints (or drops when filled) every held gap received before `threshold`;
  // with no threshold, every held gap. Called with mutex_ held.
  void PrintBefore(const boost::posix_time::ptime* threshold);
  // Logs the thread's fatal error, flushes and ends the process with status 1.
  [[noreturn]] void Fail(const std::string& line);

  std::mutex mutex_;  // guards gaps_ and received_
  Gaps gaps_;
  uint64_t received_ = 0;  // the count given with the latest gap
  std::atomic<bool> stop_{false};
  std::condition_variable wake_;  // cuts the pause short when stopping
  GapPrinter printer_;
  Log::Logger& logger_;
  Log::LockWriter<std::ostream>& out_;
  std::thread thread_;  // last: starts once everything it uses exists
};
