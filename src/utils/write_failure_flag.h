#pragma once
// Whether any output of a run failed to write. A writer that finds its write
// failed reports it once with its own Error line and sets the run's flag, on
// whatever thread it writes; the run reads the flag once every output is
// closed, so a run that lost output never ends with a success status.

#include <atomic>
#include <memory>

namespace utils {

class WriteFailureFlag {
 public:
  void Set() noexcept { failed_.store(true); }
  bool IsSet() const noexcept { return failed_.load(); }

 private:
  std::atomic<bool> failed_{false};
};

using WriteFailureFlagPtr = std::shared_ptr<WriteFailureFlag>;

}  // namespace utils
