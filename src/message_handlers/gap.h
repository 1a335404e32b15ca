#pragma once
// One hole in a feed's message sequence numbers: the numbers strictly between
// the last number received before it and the number that ended it. Late
// arrivals can still shrink it while it is held by the delayed printer, which
// keeps gaps in an ordered set; that is why the parts that late numbers change
// are mutable on a const gap.

#include <boost/date_time/posix_time/ptime.hpp>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class Gap {
 public:
  using OutOfOrderSeqNums = std::vector<uint64_t>;

  // A search key: only the receive time is set.
  explicit Gap(const boost::posix_time::ptime& receiveTime);
  Gap(const boost::posix_time::ptime& receiveTime, uint64_t beginSeqNum, uint64_t endSeqNum,
      const std::string& beginSendingTime, const std::string& endSendingTime);

  // Counts a late number once when it lies strictly inside the gap; a number
  // outside it, or one already counted, changes nothing.
  void Add(uint64_t seqNum) const;
  // How many numbers are still missing.
  uint64_t Size() const { return size_; }
  void SortOutOfOrderSeqNums() const;

  const boost::posix_time::ptime& ReceiveTime() const { return receiveTime_; }
  const OutOfOrderSeqNums& SeqNums() const { return seqNums_; }

  // Gaps are ordered by receive time only.
  bool operator<(const Gap& other) const { return receiveTime_ < other.receiveTime_; }

  // "Period: [b, e], Gap: (b, e), Gap size: n" and the late numbers, no line end.
  friend std::ostream& operator<<(std::ostream& out, const Gap& gap);

 private:
  boost::posix_time::ptime receiveTime_;
  std::string beginSendingTime_;
  std::string endSendingTime_;
  uint64_t beginSeqNum_ = 0;
  uint64_t endSeqNum_ = 0;
  mutable uint64_t size_ = 0;
  mutable OutOfOrderSeqNums seqNums_;
};
