/*
 * Holds each gap back before printing it, so late messages can shrink it first: OnGap keeps gaps
 * in a set ordered by receive time, OnOutOfOrder adds each late number to every held gap, and a
 * worker thread, waking every kPass, passes gaps older than kHold to printer_. The destructor
 * stops that thread, then prints every gap still held; an exception on the thread logs an error
 * and ends the process.
 */
#include "message_handlers/gap_delayed_printer.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <exception>

#include "utils/exit_process.h"

GapDelayedPrinter::GapDelayedPrinter(const std::string& feedName, Log::LockWriter<std::ostream>& out,
                                     Log::Logger& logger)
    : printer_(feedName, out, logger), logger_(logger), out_(out), thread_([this] { WorkThread(); }) {}

GapDelayedPrinter::~GapDelayedPrinter() {
  {
    std::scoped_lock lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Joined before the final print, so the worker's PrintBefore cannot run alongside it.
  if (thread_.joinable()) thread_.join();
  try {
    std::scoped_lock lock(mutex_);
    // A null threshold prints every gap left, however recent.
    PrintBefore(nullptr);
  } catch (const std::exception& e) {
    std::scoped_lock lock(logger_);
    logger_ << Log::Error << "Exception in ~GapDelayedPrinter: " << e.what() << std::endl;
  }
}

void GapDelayedPrinter::OnGap(const Gap& g, size_t received) {
  std::scoped_lock lock(mutex_);
  // Only the latest count is kept; each gap printed later is reported with it, not with the count
  // at its own arrival.
  received_ = received;
  gaps_.insert(g);
}

void GapDelayedPrinter::OnOutOfOrder(const boost::posix_time::ptime&, const std::string&, size_t,
                                     size_t currentSeqNum) {
  std::scoped_lock lock(mutex_);
  // A late number may belong to more than one held gap; each gets it.
  for (const Gap& gap : gaps_) gap.Add(currentSeqNum);
}

void GapDelayedPrinter::OnDuplicate(const boost::posix_time::ptime&, const std::string&, size_t, size_t) {}

void GapDelayedPrinter::PrintBefore(const boost::posix_time::ptime* threshold) {
  auto it = gaps_.begin();
  // The set is ordered by receive time, so the loop stops at the first gap not yet old enough;
  // every later one is newer.
  while (it != gaps_.end() && (threshold == nullptr || it->ReceiveTime() < *threshold)) {
    // A gap that late messages filled completely is no loss: drop it silently.
    if (it->Size() != 0) printer_.OnGap(*it, received_);
    it = gaps_.erase(it);
  }
}

void GapDelayedPrinter::WorkThread() {
  try {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      const auto threshold = boost::posix_time::microsec_clock::universal_time() - kHold;
      PrintBefore(&threshold);
      // The predicate ends the wait early only once stop_ is set; otherwise the loop runs again
      // after kPass.
      wake_.wait_for(lock, kPass, [this] { return stop_.load(); });
    }
  } catch (const std::exception& e) {
    Fail(std::string("Exception in GapDelayedPrinter::WorkThread: ") + e.what());
  } catch (...) {
    Fail("Unexpected exception in GapDelayedPrinter::WorkThread");
  }
}

void GapDelayedPrinter::Fail(const std::string& line) {
  try {
    { std::scoped_lock lock(logger_); logger_ << Log::Error << line << std::endl; }
    { std::scoped_lock lock(out_); out_ << std::flush; }
  } catch (...) {
    // The stream that failed may fail again; the process ends all the same.
  }
  utils::ExitProcess(1);
}
