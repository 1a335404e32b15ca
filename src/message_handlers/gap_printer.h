#pragma once
// Writes every gap, out-of-order message and duplicate at once: first to the
// output writer, then as an Info line of the log prefixed with the feed's name.

#include <cstdint>
#include <ostream>
#include <string>

#include "log/lock_logger.h"
#include "message_handlers/igap_printer.h"

class GapPrinter : public IGapPrinter {
 public:
  GapPrinter(const std::string& feedName, Log::LockWriter<std::ostream>& out, Log::Logger& logger);

  // The gap, then "Overall: received=..., lost=..., packet loss=... %".
  void OnGap(const Gap& g, size_t received) override;
  void OnOutOfOrder(const boost::posix_time::ptime& ptCurrent, const std::string& sendingTime,
                    size_t prevSeqNum, size_t currentSeqNum) override;
  void OnDuplicate(const boost::posix_time::ptime& ptCurrent, const std::string& sendingTime,
                   size_t prevSeqNum, size_t currentSeqNum) override;

  // One event `s` (ending with a line end) behind the time it was received.
  void Out(const boost::posix_time::ptime& ptCurrent, const std::string& s);

 private:
  std::string feedName_;
  Log::LockWriter<std::ostream>& out_;
  Log::Logger& logger_;
  uint64_t loss_ = 0;  // sum of the sizes of every gap printed, over the printer's life
};
