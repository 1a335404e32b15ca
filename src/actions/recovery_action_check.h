#pragma once
// The check of one fetched recovery range: every message the recovery server
// re-sent for the range is looked up in the decoded output of the feed's first
// incremental connection, and each one the multicast side did not write is
// reported, as is every number of the range the server did not re-send.

#include <cstdint>
#include <string>

#include "actions/action.h"
#include "actions/recovery_action_config.h"
#include "log/lock_logger.h"

namespace Actions {

class RecoveryAction : public IAction {
 public:
  explicit RecoveryAction(Log::Logger& logger);
  // Writes the range line whatever the check found.
  ~RecoveryAction() override;
  RecoveryAction(const RecoveryAction&) = delete;
  RecoveryAction& operator=(const RecoveryAction&) = delete;

  void Init(const RecoveryActionConfig& config);
  // An end of 0 means MAX_MSG_NUM numbers from `begin_seqno`; an end below the
  // beginning is refused with std::invalid_argument and changes nothing.
  void SetRange(int64_t begin_seqno, int64_t end_seqno);
  // Reports through the logger only.
  void Run() override;

  const int MAX_MSG_NUM = 1000;

 private:
  void Error(const std::string& line);

  Log::Logger& logger_;
  RecoveryActionConfig config_;
  int64_t begin_seqno_ = 0;
  int64_t end_seqno_ = 0;
};

}  // namespace Actions
