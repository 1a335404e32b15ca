#pragma once
// The sequence numbers a gap hunter accepted since the last reset, kept as
// runs of consecutive numbers: accepted numbers only ever rise, so a feed
// costs one run per gap, not one entry per message, however long it runs.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class SeqNumRuns {
 public:
  // `seqNum` must be above every number added since the last Clear.
  void Add(uint64_t seqNum) {
    if (!runs_.empty() && runs_.back().second + 1 == seqNum) {
      runs_.back().second = seqNum;
    } else {
      runs_.emplace_back(seqNum, seqNum);
    }
  }

  bool Contains(uint64_t seqNum) const {
    // The first run that begins above seqNum; the one before it may hold it.
    auto after = std::upper_bound(runs_.begin(), runs_.end(), seqNum,
                                  [](uint64_t n, const Run& run) { return n < run.first; });
    return after != runs_.begin() && seqNum <= std::prev(after)->second;
  }

  void Clear() { runs_.clear(); }
  std::size_t Runs() const { return runs_.size(); }

 private:
  using Run = std::pair<uint64_t, uint64_t>;  // first and last number
  std::vector<Run> runs_;
};
