#pragma once
// The periodic recovery worker of one feed. The network thread hands it the
// packet sequence number of every incremental packet; each time the numbers
// have advanced by `period`, the worker asks the feed's recovery server for the
// last `count` messages (ending `offset` behind the newest), optionally posts a
// check of what came back, and completes after `repeat` requests, after a
// failed request, or as soon as a stop is requested.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <thread>

#include "actions/action_manager.h"
#include "actions/recovery_action_check.h"
#include "actions/recovery_action_config.h"
#include "actions/recovery_file_mark.h"
#include "log/lock_logger.h"
#include "recovery/restorer_config.h"
#include "stoppable.h"
#include "utils/threadsafe_queue.h"

namespace recovery {

// Client: movable, with Request(begin, end, isDecode) taking decimal texts and
// SetStopToken(const std::stop_source&).
template <typename Client>
class Restorer : public Stoppable {
 public:
  // Starts the worker thread before returning; it waits for sequence numbers.
  Restorer(const RestorerConfig& config, Client client, std::ostream& error_strm);
  // Stops and joins the worker (a request in progress is waited for); must not
  // run on the worker thread.
  ~Restorer();
  Restorer(const Restorer&) = delete;
  Restorer& operator=(const Restorer&) = delete;

  // Network thread: queues the highest number seen so far. While a request
  // is in progress the queue holds at most one number, the newest: the
  // worker measures its next request point from it, so the numbers that came
  // during the request are passed over and a request is always about the
  // present, however slow the server.
  void SetSeqNum(uint32_t seq_num);
  void SetActionManager(std::shared_ptr<Actions::ActionManager> manager);
  void SetupAction(std::shared_ptr<Actions::RecoveryActionConfig> config);
  // Shares `stop` with the worker and its client: one request reaches both.
  void SetStopToken(const std::stop_source& stop);
  // Ready once the worker has completed; a worker destroyed before completing
  // leaves it broken, which waiting treats as completed. Can be taken once.
  std::future<void> completer() { return completer_.get_future(); }
  const Client& client() const { return client_; }
  // How many numbers (and wake-ups) the worker has taken from its queue, so
  // that a caller can hand it numbers no faster than it takes them.
  uint64_t NumbersTaken() const { return taken_; }

 private:
  void Work();
  bool IsPeriodCompleted(int64_t current_num);
  // The part of the recovery file from `from` up to `to` is what the request
  // for the range wrote.
  void CheckRecovery(int64_t begin, int64_t end, const Actions::RecoveryFilePlace& from, uint64_t to);
  void RunCheck(int64_t begin, int64_t end, const Actions::RecoveryFilePlace& from, uint64_t to,
                std::stop_token stop);
  // The recovery file the checks read; empty without one.
  std::string RecoveryFile();
  void Complete();
  bool StopRequested();
  // Lets the checks posted so far run before the worker reports completion.
  void WaitForChecks();
  // A stop request wakes the worker even when the feed has gone silent.
  void WatchStop();

  RestorerConfig config_;
  std::shared_ptr<Actions::RecoveryActionConfig> action_config_;
  Client client_;
  int64_t current_seq_num_ = 0;
  std::optional<int64_t> last_seq_num_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> in_request_{false};
  std::atomic<uint64_t> taken_{0};
  Log::Logger error_strm_;
  std::mutex mtx_;
  utils::ThreadsafeQueue<long> seq_num_queue_;
  int64_t repeat_counter_ = 0;
  Actions::RecoveryFileMark recovery_mark_;  // worker thread only
  std::promise<void> completer_;
  bool completed_ = false;
  std::shared_ptr<Actions::ActionManager> action_manager_;
  std::mutex checks_mtx_;
  std::condition_variable checks_cv_;
  int pending_checks_ = 0;
  std::optional<std::stop_callback<std::function<void()>>> stop_watch_;
  std::thread thread_;
};

namespace detail {

// The request arithmetic runs on 128 bits and is clamped to 64, so that
// settings near the limits of the type saturate instead of overflowing.
inline int64_t ClampedInt64(__int128 value) {
  constexpr __int128 lo = std::numeric_limits<int64_t>::min();
  constexpr __int128 hi = std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(std::clamp(value, lo, hi));
}

}  // namespace detail

template <typename Client>
Restorer<Client>::Restorer(const RestorerConfig& config, Client client, std::ostream& error_strm)
    : config_(config), client_(std::move(client)), error_strm_(error_strm, false) {
  WatchStop();
  thread_ = std::thread([this] { Work(); });
}

template <typename Client>
Restorer<Client>::~Restorer() {
  {
    std::scoped_lock lock(mtx_);
    stop_watch_.reset();
    stop_ = true;
    seq_num_queue_.EmplaceBack(-1L);
  }
  checks_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

template <typename Client>
void Restorer<Client>::SetSeqNum(uint32_t seq_num) {
  // A finished worker takes nothing more; a live feed must not fill its queue.
  if (finished_) return;
  std::scoped_lock lock(mtx_);
  current_seq_num_ = std::max<int64_t>(current_seq_num_, seq_num);
  const long newest = static_cast<long>(current_seq_num_);
  if (in_request_) {
    // A number still queued is older than this one; a wake-up stays.
    seq_num_queue_.EmplaceBackOrReplace(newest, [](long queued) { return queued >= 0; });
  } else {
    // Between requests every number is taken, as it comes.
    seq_num_queue_.EmplaceBack(newest);
  }
}

template <typename Client>
void Restorer<Client>::SetActionManager(std::shared_ptr<Actions::ActionManager> manager) {
  std::scoped_lock lock(mtx_);
  action_manager_ = std::move(manager);
}

template <typename Client>
void Restorer<Client>::SetupAction(std::shared_ptr<Actions::RecoveryActionConfig> config) {
  std::scoped_lock lock(mtx_);
  action_config_ = std::move(config);
}

template <typename Client>
void Restorer<Client>::SetStopToken(const std::stop_source& stop) {
  std::scoped_lock lock(mtx_);
  stop_watch_.reset();
  Stoppable::SetStopToken(stop);
  client_.SetStopToken(stop);
  WatchStop();
}

template <typename Client>
void Restorer<Client>::WatchStop() {
  stop_watch_.emplace(stop_token_.get_token(), std::function<void()>([this] {
                        seq_num_queue_.EmplaceBack(-1L);
                        checks_cv_.notify_all();
                      }));
}

template <typename Client>
bool Restorer<Client>::StopRequested() {
  std::scoped_lock lock(mtx_);
  return stop_token_.stop_requested();
}

template <typename Client>
bool Restorer<Client>::IsPeriodCompleted(int64_t current_num) {
  using detail::ClampedInt64;
  if (!last_seq_num_) {
    last_seq_num_ = ClampedInt64(static_cast<__int128>(current_num) + config_.period - 1);
    return false;
  }
  if (current_num < *last_seq_num_) return false;
  // Measured from the number that reached the point, not from the point.
  last_seq_num_ = ClampedInt64(static_cast<__int128>(current_num) + config_.period);
  return true;
}

template <typename Client>
void Restorer<Client>::Complete() {
  if (completed_) return;
  completed_ = true;
  completer_.set_value();
  stop_ = true;
}

template <typename Client>
void Restorer<Client>::WaitForChecks() {
  std::unique_lock lock(checks_mtx_);
  while (pending_checks_ > 0 && !stop_ && !StopRequested()) {
    checks_cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

template <typename Client>
void Restorer<Client>::Work() {
  using detail::ClampedInt64;
  try {
    for (;;) {
      if (!completed_) {
        if (repeat_counter_ >= config_.repeat) {
          WaitForChecks();
          Complete();
        } else if (StopRequested()) {
          Complete();
        }
      }
      long number = 0;
      seq_num_queue_.PopFront(number);
      ++taken_;
      if (stop_) {
        std::scoped_lock lock(error_strm_);
        error_strm_ << Log::Info << "Restorer stopped" << std::endl;
        break;
      }
      if (number < 1) continue;
      if (!IsPeriodCompleted(number)) continue;
      const int64_t begin = ClampedInt64(static_cast<__int128>(number) - config_.count - config_.offset + 1);
      if (begin <= 0) continue;
      const int64_t end = ClampedInt64(static_cast<__int128>(number) - config_.offset);
      // Only this worker's client writes the recovery file, one whole packet
      // at a time, so its ends before and after the request bound what the
      // request wrote.
      const std::string recovery_file = config_.recovery_check ? RecoveryFile() : std::string();
      const Actions::RecoveryFilePlace from =
          recovery_file.empty() ? recovery_mark_.place() : recovery_mark_.Advance(recovery_file);
      // A failed request ends the worker: what it leaves queued is never taken.
      in_request_ = true;
      client_.Request(std::to_string(begin), std::to_string(end), true);
      in_request_ = false;
      const uint64_t to = recovery_file.empty() ? std::numeric_limits<uint64_t>::max()
                                                : recovery_mark_.Advance(recovery_file).offset;
      // A request cut short by a stop has no complete range to check.
      if (config_.recovery_check && !StopRequested()) CheckRecovery(begin, end, from, to);
      ++repeat_counter_;
    }
  } catch (const std::exception& e) {
    {
      std::scoped_lock lock(error_strm_);
      error_strm_ << Log::Error << "ERROR: Restorer worker: " << e.what() << std::endl;
    }
    Complete();
  } catch (...) {
    {
      std::scoped_lock lock(error_strm_);
      error_strm_ << Log::Error << "ERROR: Restorer worker unknown exception." << std::endl;
    }
    Complete();
  }
  finished_ = true;
}

template <typename Client>
std::string Restorer<Client>::RecoveryFile() {
  std::scoped_lock lock(mtx_);
  return action_config_ ? action_config_->tcp_recovery_file : std::string();
}

template <typename Client>
void Restorer<Client>::CheckRecovery(int64_t begin, int64_t end, const Actions::RecoveryFilePlace& from,
                                     uint64_t to) {
  std::shared_ptr<Actions::ActionManager> manager;
  {
    std::scoped_lock lock(mtx_);
    manager = action_manager_;
  }
  if (!manager) return;
  {
    std::scoped_lock lock(checks_mtx_);
    ++pending_checks_;
  }
  // The task refers to this worker's logger and files: the sensor shuts its
  // pool down before it lets its workers go.
  // A stop the user asks for (the sensor's stop source, which this worker
  // shares) ends a running check at once; the end of a run after the worker
  // failed or completed does not, and the check finishes.
  std::stop_token stop;
  {
    std::scoped_lock lock(mtx_);
    stop = stop_token_.get_token();
  }
  manager->Add([this, begin, end, from, to, stop = std::move(stop)] {
    RunCheck(begin, end, from, to, stop);
    {
      std::scoped_lock lock(checks_mtx_);
      --pending_checks_;
    }
    checks_cv_.notify_all();
  });
}

template <typename Client>
void Restorer<Client>::RunCheck(int64_t begin, int64_t end, const Actions::RecoveryFilePlace& from, uint64_t to,
                                std::stop_token stop) {
  // Declared outside the handler so that an error line comes before the range line.
  Actions::RecoveryAction action(error_strm_);
  try {
    std::shared_ptr<Actions::RecoveryActionConfig> config;
    {
      std::scoped_lock lock(mtx_);
      config = action_config_;
    }
    if (config) action.Init(*config);
    action.SetRange(begin, end);
    action.SetRecoveryPart(from, to);
    action.SetStopToken(std::move(stop));
    action.Run();
  } catch (const std::exception& e) {
    std::scoped_lock lock(error_strm_);
    error_strm_ << Log::Error << "ERROR: Recovery check: " << e.what() << std::endl;
  } catch (...) {
    std::scoped_lock lock(error_strm_);
    error_strm_ << Log::Error << "ERROR: Recovery check unknown exception." << std::endl;
  }
}

}  // namespace recovery
