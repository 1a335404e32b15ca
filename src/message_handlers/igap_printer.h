#pragma once
// What the gap hunter reports about a feed's sequence numbers.

#include <boost/date_time/posix_time/ptime.hpp>
#include <cstddef>
#include <string>

#include "message_handlers/gap.h"

class IGapPrinter {
 public:
  // A gap was found; `received` counts the messages consumed so far, the one
  // that ended the gap included.
  virtual void OnGap(const Gap& g, size_t received) = 0;
  // A number not above the last accepted one that was never accepted before.
  virtual void OnOutOfOrder(const boost::posix_time::ptime& ptCurrent, const std::string& sendingTime,
                            size_t prevSeqNum, size_t currentSeqNum) = 0;
  // A number not above the last accepted one that was accepted before.
  virtual void OnDuplicate(const boost::posix_time::ptime& ptCurrent, const std::string& sendingTime,
                           size_t prevSeqNum, size_t currentSeqNum) = 0;
  virtual ~IGapPrinter() = default;
};
