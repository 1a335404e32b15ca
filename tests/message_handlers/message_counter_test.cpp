#include "message_handlers/message_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback.h"

namespace {

using namespace std::chrono_literals;

TEST(MessageCounterTest, FiguresOfOneLine) {
  struct Case {
    uint64_t count, period;
    int64_t elapsedUs;
    uint64_t burst;
    int64_t net, gate;
    uint64_t gateCount;
    std::string text;
  } cases[] = {
      {1520, 310, 1000000, 57, 0, 0, 0, "1520, 310, 57, 0.000, 0.000"},
      {0, 0, 12, 0, 0, 0, 0, "0, 0, 0, 0.000, 0.000"},
      // 30 packets over 150 ms are 200 per second.
      {30, 30, 150000, 0, 0, 0, 0, "30, 200, 0, 0.000, 0.000"},
      // A period that took no measurable time (a delay below 100 ms) is not a division by zero.
      {7, 7, 0, 0, 0, 0, 0, "7, 0, 0, 0.000, 0.000"},
      // Truncated toward zero, then shown in milliseconds.
      {10, 2, 1000000, 0, 5501, 0, 0, "10, 2, 0, 2.750, 0.000"},
      {10, 1, 1000000, 0, -1500, 9000, 4, "10, 1, 0, -1.500, 2.250"},
      {3, 0, 1000000, 0, 800, 0, 0, "3, 0, 0, 0.000, 0.000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageCounter::FormatFigures(c.count, c.period, c.elapsedUs, c.burst, c.net, c.gate, c.gateCount),
              c.text);
  }
}

class CounterThread : public testing::Test {
 protected:
  std::string Text() {
    std::scoped_lock lock(writer_);
    return out_.str();
  }
  size_t Lines() {
    std::string t = Text();
    return static_cast<size_t>(std::count(t.begin(), t.end(), '\n'));
  }
  std::ostringstream out_;
  Log::LockWriter<std::ostream> writer_{out_};
};

TEST_F(CounterThread, HeaderAndFirstLineAtOnce) {
  MessageCounter counter(writer_, 1000);
  counter.Start();
  counter.Start();  // a second start does nothing
  ASSERT_TRUE(testsupport::WaitFor([&] { return Lines() >= 2; }, 2s));
  const std::string text = Text();
  const std::string header =
      "Format: local time: packets count, speed (packets/second), max. burst (packets per 100 ms), avg. net delay "
      "(ms), avg. gate delay (ms)\n";
  ASSERT_EQ(text.substr(0, header.size()), header);
  const std::regex line(R"(\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}: 0, 0, 0, 0\.000, 0\.000\n)");
  EXPECT_TRUE(std::regex_match(text.substr(header.size()), line)) << text;
}

TEST_F(CounterThread, CountsAndShortPeriods) {
  MessageCounter counter(writer_, 150);
  for (int i = 0; i < 5; ++i) counter.Add(0, 0);
  EXPECT_EQ(counter.Count(), 5u);
  counter.Start();
  ASSERT_TRUE(testsupport::WaitFor([&] { return Lines() >= 3; }, 2s));
  EXPECT_NE(Text().find(": 5, "), std::string::npos) << Text();
}

// While packets keep coming, every line after the first reports the packets
// since the line before (the periods tile, none falls between two) over the
// time of the period's whole 100 ms steps: the period itself for a multiple of
// 100 ms, one step for 150 ms, two for 250 ms.
TEST_F(CounterThread, SpeedIsThePeriodsPacketsOverItsSteps) {
  const struct {
    int64_t period, stepsMs;
  } cases[] = {{100, 100}, {150, 100}, {250, 200}, {300, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.period);
    {
      std::scoped_lock lock(writer_);
      out_.str("");
    }
    MessageCounter counter(writer_, c.period);
    std::atomic<bool> done{false};
    std::thread feed([&] {
      while (!done) {
        counter.Add(0, 0);
        std::this_thread::sleep_for(300us);
      }
    });
    counter.Start();
    const bool enough = testsupport::WaitFor([&] { return Lines() >= 6; }, 5s);
    done = true;
    feed.join();
    ASSERT_TRUE(enough);
    const std::regex line(R"(: (\d+), (\d+), \d+, 0\.000, 0\.000)");
    std::vector<std::pair<uint64_t, uint64_t>> figures;  // count, speed
    const std::string text = Text();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
      figures.emplace_back(std::stoull((*it)[1]), std::stoull((*it)[2]));
    }
    ASSERT_GE(figures.size(), 5u) << text;
    for (size_t i = 1; i < figures.size(); ++i) {
      const uint64_t packets = figures[i].first - figures[i - 1].first;
      EXPECT_GT(packets, 0u) << text;
      EXPECT_EQ(figures[i].second, packets * 1000 / static_cast<uint64_t>(c.stepsMs)) << text;
    }
  }
}

TEST_F(CounterThread, PeriodBelowOneStepWritesWithoutPause) {
  for (int64_t period : {0, 50, -20}) {
    {
      std::scoped_lock lock(writer_);
      out_.str("");
    }
    MessageCounter counter(writer_, period);
    counter.Start();
    EXPECT_TRUE(testsupport::WaitFor([&] { return Lines() >= 20; }, 2s)) << period;
  }
}

TEST_F(CounterThread, DestroyingWhileAsleepReturnsPromptly) {
  auto counter = std::make_unique<MessageCounter>(writer_, 60000);
  counter->Start();
  ASSERT_TRUE(testsupport::WaitFor([&] { return Lines() >= 2; }, 2s));
  const auto start = std::chrono::steady_clock::now();
  counter.reset();
  // Not the 60 s period; a busy machine may take a while to run the thread.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
