#include "scheduler.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <exception>
#include <optional>

#include "feedhound.h"
#include "utils/exit_process.h"
#include "utils/test_hook.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_duration;

// The thread checks the stop flag this often while it waits for the next tick.
constexpr auto kStopPoll = boost::chrono::milliseconds(100);
constexpr int kPollsPerTick = 10;  // one tick a second

// Test hook, not an option: TIDEWATCH_TEST_RESTART_AFTER_READY_MS=N makes the
// restart time the local time N ms after the first sensor is running, so that
// a test's restart comes after what it sent to that sensor however long the
// machine took to start the program. Read once, by the scheduler thread.
std::optional<boost::posix_time::time_duration> TestRestartAfterReady() {
  const auto after = utils::TestHookMs("TIDEWATCH_TEST_RESTART_AFTER_READY_MS");
  if (!after) return std::nullopt;
  return boost::posix_time::milliseconds(after->count());
}

}  // namespace

Scheduler::Scheduler(const FeedhoundConfig& config, Log::LockLogger<std::ostream>& logger,
                     utils::WriteFailureFlagPtr writeFailure)
    : config_(config), restartTime_(config.restartTime_), logger_(logger), writeFailure_(std::move(writeFailure)) {}

Scheduler::~Scheduler() {
  Stop();
  pFeedhound_.reset();
}

void Scheduler::Stop() {
  stop_ = true;
  if (pThread_ && pThread_->joinable()) pThread_->join();
  if (pFeedhound_) pFeedhound_->Stop();
}

void Scheduler::Run(int receiveBufSize) {
  pThread_.reset(new boost::thread([this, receiveBufSize] { WorkThread(receiveBufSize); }));
}

bool Scheduler::IsRestartDue(const ptime& previous, const ptime& current, const time_duration& restartTime) {
  if (restartTime.is_negative() || restartTime >= boost::posix_time::hours(24)) return false;
  for (const auto& date : {previous.date(), current.date()}) {
    const ptime instant(date, restartTime);
    if (previous <= instant && instant < current) return true;
  }
  return false;
}

void Scheduler::RunSensor(int receiveBufSize) {
  // The previous sensor (stopped) still holds its sockets while the new one
  // binds the same ports beside them, which address reuse allows.
  boost::shared_ptr<Feedhound> sensor(new Feedhound(config_, logger_, writeFailure_, stop_token_.get_token()));
  pFeedhound_ = sensor;
  sensor->SetReceiveBufSize(receiveBufSize);
  sensor->SetStopToken(stop_token_);
  sensor->Run();
}

void Scheduler::WorkThread(int receiveBufSize) {
  try {
    RunSensor(receiveBufSize);
    ptime previous = boost::posix_time::microsec_clock::local_time();
    if (const auto after = TestRestartAfterReady()) {
      const time_duration day = boost::posix_time::hours(24);
      const time_duration at = previous.time_of_day() + *after;
      restartTime_ = at >= day ? at - day : at;
    }
    while (!stop_) {
      const ptime current = boost::posix_time::microsec_clock::local_time();
      if (IsRestartDue(previous, current, restartTime_)) {
        pFeedhound_->Stop();
        RunSensor(receiveBufSize);
      }
      for (int i = 0; i < kPollsPerTick && !stop_; ++i) boost::this_thread::sleep_for(kStopPoll);
      previous = current;
    }
  } catch (const StopRequested&) {
    // Stopped while a sensor waited for its configuration: main's wait loop
    // ends the run as on any stop.
  } catch (const std::exception& e) {
    Fail(std::string("Exception in Scheduler::WorkThread: ") + e.what());
  } catch (...) {
    Fail("Unexpected exception in Scheduler::WorkThread");
  }
}

void Scheduler::Fail(const std::string& line) {
  // The running sensor (stopped already when a restart failed) is destroyed
  // first, so every file it wrote is complete: JSON arrays closed, gzip
  // streams finished.
  try {
    if (pFeedhound_) pFeedhound_->Stop();
    pFeedhound_.reset();
  } catch (...) {
    // The line and the end of the process must still come.
  }
  {
    std::scoped_lock lock(logger_);
    logger_ << Log::Error << line << std::endl;
  }
  utils::ExitProcess(1);
}
