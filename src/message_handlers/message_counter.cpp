#include "message_handlers/message_counter.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "utils/exit_process.h"
#include "utils/text_buffer.h"

namespace {

int64_t SteadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void AppendMillis(utils::TextBuffer& text, double ms) {
  char tmp[48];
  int n = std::snprintf(tmp, sizeof tmp, "%.3f", ms);
  text.append(std::string_view(tmp, n > 0 ? static_cast<size_t>(n) : 0));
}

}  // namespace

MessageCounter::MessageCounter(Writer& writer, int64_t timeout)
    : writer_(writer), timeout_(timeout), createdMicros_(SteadyMicros()) {}

MessageCounter::~MessageCounter() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (pThread_ && pThread_->joinable()) pThread_->join();
}

void MessageCounter::Start() {
  if (pThread_) return;
  pThread_ = std::make_unique<boost::thread>([this] { WorkThread(); });
}

void MessageCounter::WorkThread() {
  try {
    Periods();
  } catch (const std::exception& e) {
    const std::string text = std::string("Exception in MessageCounter::WorkThread: ") + e.what();
    {
      std::scoped_lock lock(writer_);
      writer_ << text << std::endl;
    }
    Log::ErrorLine(text);
    utils::ExitProcess(1);
  } catch (...) {
    const std::string text = "Unexpected exception in MessageCounter::WorkThread";
    {
      std::scoped_lock lock(writer_);
      writer_ << text << std::endl;
    }
    Log::ErrorLine(text);
    utils::ExitProcess(1);
  }
}

void MessageCounter::Periods() {
  {
    std::scoped_lock lock(writer_);
    writer_ << "Format: local time: packets count, speed (packets/second), max. burst (packets per " << kStepMs
            << " ms), avg. net delay (ms), avg. gate delay (ms)" << std::endl;
  }
  if (stop_) return;
  uint64_t prevCountBurst = 0;
  // The first line covers everything counted since the counter was made.
  uint64_t prevCount = WriteLine(0, SteadyMicros() - createdMicros_, 0);
  const int64_t steps = timeout_ >= kStepMs ? timeout_ / kStepMs : 0;
  // Steps end on a fixed grid, so the periods do not drift against a feed's
  // own clock: over time a line covers exactly the time it divides by.
  auto stepEnd = std::chrono::steady_clock::now();
  for (;;) {
    netDelay_ = 0;
    gateDelay_ = 0;
    gateDelayCount_ = 0;
    uint64_t maxBurst = 0;
    const int64_t periodStart = SteadyMicros();
    for (int64_t i = 0; i < steps; ++i) {
      if (stop_) return;
      const uint64_t sample = count_;
      // A step from a zero sample is start-up, not a burst.
      if (prevCountBurst != 0 && sample - prevCountBurst > maxBurst) maxBurst = sample - prevCountBurst;
      stepEnd += std::chrono::milliseconds(kStepMs);
      // A whole step behind (a stalled thread): start the grid afresh.
      const auto now = std::chrono::steady_clock::now();
      if (stepEnd < now) stepEnd = now + std::chrono::milliseconds(kStepMs);
      if (!SleepUntil(stepEnd)) return;
      prevCountBurst = sample;
    }
    if (stop_) return;
    // The time the steps cover, not the time they took: a sleep that
    // overslept a little must not turn a steady 10 packets/s into 9.
    const int64_t periodMicros = steps > 0 ? steps * kStepMs * 1000 : SteadyMicros() - periodStart;
    prevCount = WriteLine(prevCount, periodMicros, maxBurst);
  }
}

bool MessageCounter::SleepUntil(std::chrono::steady_clock::time_point end) {
  std::unique_lock<std::mutex> lock(wakeMutex_);
  return !wake_.wait_until(lock, end, [this] { return stop_.load(); });
}

std::string MessageCounter::FormatFigures(uint64_t count, uint64_t periodCount, int64_t periodMicros,
                                          uint64_t maxBurst, int64_t netDelay, int64_t gateDelay,
                                          uint64_t gateDelayCount) {
  utils::TextBuffer text;
  text.appendInt(count).append(", ");
  const uint64_t speed =
      periodMicros > 0 ? periodCount * 1000000 / static_cast<uint64_t>(periodMicros) : 0;
  text.appendInt(speed).append(", ").appendInt(maxBurst).append(", ");
  const int64_t avgNet = periodCount != 0 ? netDelay / static_cast<int64_t>(periodCount) : 0;
  AppendMillis(text, static_cast<double>(avgNet) / 1000);
  text.append(", ");
  const int64_t avgGate = gateDelayCount != 0 ? gateDelay / static_cast<int64_t>(gateDelayCount) : 0;
  AppendMillis(text, static_cast<double>(avgGate) / 1000);
  return text.str();
}

uint64_t MessageCounter::WriteLine(uint64_t prevCount, int64_t periodMicros, uint64_t maxBurst) {
  const uint64_t count = count_;
  const std::string figures = FormatFigures(count, count - prevCount, periodMicros, maxBurst, netDelay_,
                                            gateDelay_, gateDelayCount_);
  const std::string now = boost::posix_time::to_simple_string(boost::posix_time::microsec_clock::local_time());
  // One piece, so no other line can land inside it whatever the stream's buffering.
  const std::string line = now + ": " + figures + "\n";
  std::scoped_lock lock(writer_);
  writer_ << line << std::flush;
  return count;
}
