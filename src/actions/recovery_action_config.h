#pragma once
// The files one recovery check compares: what the feed's recovery client wrote
// and the decoded output of the feed's incremental connections.

#include <string>
#include <vector>

namespace Actions {

struct RecoveryActionConfig {
  std::string tcp_recovery_file;
  // In configuration order; the check reads the first one only.
  std::vector<std::string> incremental_files;
};

}  // namespace Actions
