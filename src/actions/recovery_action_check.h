#pragma once
// The check of one fetched recovery range: every message the recovery server
// re-sent for the range is looked up in the decoded output of the feed's first
// incremental connection, and each one the multicast side did not write is
// reported, as is every number of the range the server did not re-send.

#include <cstdint>
#include <limits>
#include <stop_token>
#include <string>

#include "actions/action.h"
#include "actions/recovery_action_config.h"
#include "actions/recovery_file_mark.h"
#include "log/lock_logger.h"

namespace Actions {

class RecoveryAction : public IAction {
 public:
  explicit RecoveryAction(Log::Logger& logger);
  // Writes the range line whatever the check found, or, when a stop cut the
  // check short, the line that says the range was not checked to its end.
  ~RecoveryAction() override;
  RecoveryAction(const RecoveryAction&) = delete;
  RecoveryAction& operator=(const RecoveryAction&) = delete;

  void Init(const RecoveryActionConfig& config);
  // An end of 0 means MAX_MSG_NUM numbers from `begin_seqno`; an end below the
  // beginning is refused with std::invalid_argument and changes nothing.
  void SetRange(int64_t begin_seqno, int64_t end_seqno);
  // Reads only the bytes from `from` up to `to` of the recovery file: what one
  // request wrote. Lines are still named by their place in the whole file.
  // Without it the whole file is read.
  void SetRecoveryPart(const RecoveryFilePlace& from, uint64_t to);
  // A stop requested on `stop` ends a running check before its next line or
  // number; what it reported so far stays, and the stopped line follows
  // instead of the range line.
  void SetStopToken(std::stop_token stop) { stop_ = std::move(stop); }
  // Reports through the logger only.
  void Run() override;

  const int MAX_MSG_NUM = 1000;

 private:
  void Error(const std::string& line);
  // True once a stop has been seen: the check goes no further.
  bool Cut();

  Log::Logger& logger_;
  RecoveryActionConfig config_;
  int64_t begin_seqno_ = 0;
  int64_t end_seqno_ = 0;
  RecoveryFilePlace part_begin_;
  uint64_t part_end_ = std::numeric_limits<uint64_t>::max();
  std::stop_token stop_;
  bool cut_ = false;
};

}  // namespace Actions
