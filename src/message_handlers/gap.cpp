#include "message_handlers/gap.h"

#include <algorithm>

Gap::Gap(const boost::posix_time::ptime& receiveTime) : receiveTime_(receiveTime) {}

Gap::Gap(const boost::posix_time::ptime& receiveTime, uint64_t beginSeqNum, uint64_t endSeqNum,
         const std::string& beginSendingTime, const std::string& endSendingTime)
    : receiveTime_(receiveTime),
      beginSendingTime_(beginSendingTime),
      endSendingTime_(endSendingTime),
      beginSeqNum_(beginSeqNum),
      endSeqNum_(endSeqNum),
      // Ends that leave no number between them make an empty gap, never a
      // wrapped-around huge one.
      size_(endSeqNum > beginSeqNum ? endSeqNum - beginSeqNum - 1 : 0) {}

void Gap::Add(uint64_t seqNum) const {
  if (seqNum <= beginSeqNum_ || seqNum >= endSeqNum_ || size_ == 0) return;
  // A late number that comes twice fills its place only once.
  if (std::find(seqNums_.begin(), seqNums_.end(), seqNum) != seqNums_.end()) return;
  --size_;
  seqNums_.push_back(seqNum);
}

void Gap::SortOutOfOrderSeqNums() const { std::sort(seqNums_.begin(), seqNums_.end()); }

std::ostream& operator<<(std::ostream& out, const Gap& gap) {
  out << "Period: [" << gap.beginSendingTime_ << ", " << gap.endSendingTime_ << "]"
      << ", Gap: (" << gap.beginSeqNum_ << ", " << gap.endSeqNum_ << ")"
      << ", Gap size: " << gap.size_;
  if (!gap.seqNums_.empty()) {
    out << ", Out-Of-Order SeqNums: ";
    for (uint64_t seqNum : gap.seqNums_) out << seqNum << ", ";
  }
  return out;
}
