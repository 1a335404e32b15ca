#include "recovery/restorer.h"
#include "receivers/sbe/sbe_recovery_header_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/case_name.h"
#include "support/fake_recovery_server.h"
#include "support/loopback.h"

namespace {

using namespace std::chrono_literals;
using testsupport::WaitFor;
using Range = std::pair<std::string, std::string>;

// What the worker asked its client for, seen from the test thread.
struct Requests {
  std::mutex mutex;
  std::vector<Range> made;
  // Runs inside each request with the client's stop source.
  std::function<void(const std::stop_source&)> behaviour;

  std::vector<Range> Made() {
    std::scoped_lock lock(mutex);
    return made;
  }
};

class FakeClient {
 public:
  explicit FakeClient(std::shared_ptr<Requests> requests) : requests_(std::move(requests)) {}
  void SetStopToken(const std::stop_source& stop) { stop_ = stop; }
  void Request(const std::string& begin, const std::string& end, bool isDecode) {
    EXPECT_TRUE(isDecode);
    {
      std::scoped_lock lock(requests_->mutex);
      requests_->made.emplace_back(begin, end);
    }
    if (requests_->behaviour) requests_->behaviour(stop_);
  }

 private:
  std::shared_ptr<Requests> requests_;
  std::stop_source stop_;
};

using TestRestorer = recovery::Restorer<FakeClient>;

// The worker's log, read by the test while the worker may still write to it.
class SharedLog : public std::ostream {
 public:
  SharedLog() : std::ostream(&buf_) {}
  std::string str() {
    std::scoped_lock lock(buf_.mutex);
    return buf_.text;
  }

 private:
  struct Buf : std::streambuf {
    std::mutex mutex;
    std::string text;
    int_type overflow(int_type c) override {
      if (!traits_type::eq_int_type(c, traits_type::eof())) {
        std::scoped_lock lock(mutex);
        text.push_back(traits_type::to_char_type(c));
      }
      return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::scoped_lock lock(mutex);
      text.append(s, static_cast<std::size_t>(n));
      return n;
    }
  } buf_;
};

recovery::RestorerConfig Settings(int64_t period, int64_t count, int64_t offset, int64_t repeat,
                                  bool check = false) {
  return {period, count, offset, repeat, check};
}

bool Ready(std::future<void>& f, std::chrono::milliseconds within = 2s) {
  return f.wait_for(within) == std::future_status::ready;
}

// Hands the numbers over no faster than the worker takes them, as a feed
// does that the worker keeps up with.
template <typename R>
bool FeedKeepingUp(R& restorer, const std::vector<uint32_t>& numbers) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (uint32_t n : numbers) {
    const uint64_t taken = restorer.NumbersTaken();
    restorer.SetSeqNum(n);
    while (restorer.NumbersTaken() == taken) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(100us);
    }
  }
  return true;
}

struct ArithmeticCase {
  const char* name;
  recovery::RestorerConfig config;
  std::vector<uint32_t> numbers;
  std::vector<Range> expected;
};

void PrintTo(const ArithmeticCase& c, std::ostream* os) { *os << c.name; }

class RestorerArithmetic : public ::testing::TestWithParam<ArithmeticCase> {};

TEST_P(RestorerArithmetic, RequestsTheRangesOfThePeriodRule) {
  const ArithmeticCase& c = GetParam();
  auto requests = std::make_shared<Requests>();
  SharedLog log;
  {
    TestRestorer restorer(c.config, FakeClient(requests), log);
    auto done = restorer.completer();
    ASSERT_TRUE(FeedKeepingUp(restorer, c.numbers)) << c.name;
    // Each case ends with its last request, which completes the worker.
    ASSERT_TRUE(Ready(done)) << c.name;
  }
  EXPECT_EQ(requests->Made(), c.expected) << c.name;
}

std::vector<uint32_t> Numbers(uint32_t from, uint32_t to) {
  std::vector<uint32_t> v;
  for (uint32_t n = from; n <= to; ++n) v.push_back(n);
  return v;
}

std::vector<uint32_t> Join(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestorerArithmetic,
    ::testing::Values(
        ArithmeticCase{"defaults", Settings(100, 100, 0, 2), Numbers(1, 200), {{"1", "100"}, {"101", "200"}}},
        ArithmeticCase{"first number 5000, offset 10", Settings(100, 100, 10, 1), Numbers(5000, 5099),
                       {{"4990", "5089"}}},
        ArithmeticCase{"a jump moves the point from the number that reached it",
                       Settings(100, 100, 0, 3),
                       Join({1, 100, 150, 260, 359}, {360}),
                       {{"1", "100"}, {"161", "260"}, {"261", "360"}}},
        ArithmeticCase{"a range below 1 is skipped but the point moves",
                       Settings(50, 100, 0, 1),
                       Numbers(1, 100),
                       {{"1", "100"}}},
        ArithmeticCase{"zero and a wake-up do not set the point", Settings(3, 1, 0, 1), {0, 0, 7, 8, 9}, {{"9", "9"}}},
        ArithmeticCase{"numbers above 2^31", Settings(10, 10, 0, 1), Numbers(4294967280u, 4294967289u),
                       {{"4294967280", "4294967289"}}}),
    testsupport::CaseName<ArithmeticCase>);

TEST(Restorer, RepeatZeroCompletesBeforeAnyNumber) {
  auto requests = std::make_shared<Requests>();
  SharedLog log;
  TestRestorer restorer(Settings(1, 1, 0, 0), FakeClient(requests), log);
  auto done = restorer.completer();
  EXPECT_TRUE(Ready(done));
  restorer.SetSeqNum(1);
  restorer.SetSeqNum(2);
  EXPECT_TRUE(WaitFor([&] { return log.str() == "Restorer stopped\n"; }));
  EXPECT_TRUE(requests->Made().empty());
}

TEST(Restorer, SaturatedSettingsNeverRequest) {
  auto requests = std::make_shared<Requests>();
  SharedLog log;
  std::future<void> done;
  {
    TestRestorer restorer(Settings(INT64_MAX, INT64_MAX, INT64_MAX, 1), FakeClient(requests), log);
    done = restorer.completer();
    for (uint32_t n : {1u, 2u, 4294967295u}) restorer.SetSeqNum(n);
  }
  EXPECT_TRUE(Ready(done, 0ms));
  EXPECT_TRUE(requests->Made().empty());
  EXPECT_EQ(log.str(), "Restorer stopped\n");
}

TEST(Restorer, RepeatOneCompletesAfterOneRequestAndStopsAfterTheNextNumber) {
  auto requests = std::make_shared<Requests>();
  SharedLog log;
  TestRestorer restorer(Settings(2, 2, 0, 1), FakeClient(requests), log);
  auto done = restorer.completer();
  restorer.SetSeqNum(1);
  restorer.SetSeqNum(2);
  ASSERT_TRUE(Ready(done));
  EXPECT_EQ(requests->Made(), (std::vector<Range>{{"1", "2"}}));
  restorer.SetSeqNum(3);
  EXPECT_TRUE(WaitFor([&] { return log.str() == "Restorer stopped\n"; }));
}

TEST(Restorer, DestroyedWhileWaitingForTheFirstNumber) {
  auto requests = std::make_shared<Requests>();
  SharedLog log;
  std::future<void> done;
  {
    TestRestorer restorer(Settings(100, 100, 0, 5), FakeClient(requests), log);
    done = restorer.completer();
  }
  ASSERT_TRUE(Ready(done, 0ms));
  EXPECT_THROW(done.get(), std::future_error);  // broken: it never completed
  EXPECT_EQ(log.str(), "Restorer stopped\n");
}

TEST(Restorer, AFailedRequestEndsTheWorkerWithOneLine) {
  auto requests = std::make_shared<Requests>();
  requests->behaviour = [](const std::stop_source&) { throw std::runtime_error("connect: Connection refused"); };
  SharedLog log;
  ::testing::internal::CaptureStderr();
  {
    TestRestorer restorer(Settings(1, 1, 0, 5), FakeClient(requests), log);
    auto done = restorer.completer();
    for (uint32_t n = 1; n <= 5; ++n) restorer.SetSeqNum(n);
    ASSERT_TRUE(Ready(done));
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: Restorer worker: connect: Connection refused\n");
  EXPECT_EQ(requests->Made().size(), 1u);
  EXPECT_EQ(log.str(), "");  // ends at once, without "Restorer stopped"
}

TEST(Restorer, StopOnASilentFeedCompletesAtOnce) {
  auto requests = std::make_shared<Requests>();
  SharedLog log;
  std::stop_source stop;
  TestRestorer restorer(Settings(100, 100, 0, INT64_MAX), FakeClient(requests), log);
  restorer.SetStopToken(stop);
  auto done = restorer.completer();
  restorer.SetSeqNum(1);
  EXPECT_FALSE(Ready(done, 50ms));
  stop.request_stop();
  EXPECT_TRUE(Ready(done, 1s));
}

TEST(Restorer, StopAlreadyRequestedWhenHandedIn) {
  auto requests = std::make_shared<Requests>();
  SharedLog log;
  std::stop_source stop;
  stop.request_stop();
  TestRestorer restorer(Settings(100, 100, 0, INT64_MAX), FakeClient(requests), log);
  restorer.SetStopToken(stop);
  auto done = restorer.completer();
  EXPECT_TRUE(Ready(done, 1s));
}

TEST(Restorer, StopDuringARequestReachesTheClientAndCompletes) {
  auto requests = std::make_shared<Requests>();
  std::atomic<bool> in_request{false};
  requests->behaviour = [&](const std::stop_source& stop) {
    in_request = true;
    // The real client closes its connection as soon as the stop comes.
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
  };
  SharedLog log;
  std::stop_source stop;
  TestRestorer restorer(Settings(1, 1, 0, INT64_MAX), FakeClient(requests), log);
  restorer.SetStopToken(stop);
  auto done = restorer.completer();
  restorer.SetSeqNum(1);
  restorer.SetSeqNum(2);
  ASSERT_TRUE(WaitFor([&] { return in_request.load(); }));
  stop.request_stop();
  EXPECT_TRUE(Ready(done, 1s));
  EXPECT_EQ(requests->Made().size(), 1u);
}

TEST(Restorer, AfterASlowRequestItMeasuresFromTheNewestNumberAndTakesNoPile) {
  auto requests = std::make_shared<Requests>();
  std::atomic<int> started{0};
  std::atomic<bool> answer{false};
  // The server takes its time over the first request, at most 5 s.
  requests->behaviour = [&](const std::stop_source&) {
    if (++started > 1) return;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!answer && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  };
  SharedLog log;
  TestRestorer restorer(Settings(100, 100, 0, INT64_MAX), FakeClient(requests), log);
  ASSERT_TRUE(FeedKeepingUp(restorer, Numbers(1, 100)));
  ASSERT_TRUE(WaitFor([&] { return started == 1; }));
  // 900 packets arrive meanwhile.
  for (uint32_t n = 101; n <= 1000; ++n) restorer.SetSeqNum(n);
  answer = true;
  ASSERT_TRUE(WaitFor([&] { return requests->Made().size() == 2; }));
  // They reached the worker as one number, the newest, which is the present.
  EXPECT_EQ(restorer.NumbersTaken(), 101u);
  // Kept up with again, it asks once per period from there.
  ASSERT_TRUE(FeedKeepingUp(restorer, Numbers(1001, 1100)));
  ASSERT_TRUE(WaitFor([&] { return requests->Made().size() == 3; }));
  EXPECT_EQ(requests->Made(), (std::vector<Range>{{"1", "100"}, {"901", "1000"}, {"1001", "1100"}}));
}

TEST(SBERecoveryHeaderAnalyzer, HandsTheSequenceNumberToTheSharedWorker) {
  using Analyzer = receivers::SBERecoveryHeaderAnalyzer<std::shared_ptr<TestRestorer>>;
  EXPECT_FALSE(Analyzer(nullptr).analyzeHeader(sbe::MarketDataPacketHeader{5, 28, 8, 0}));

  auto requests = std::make_shared<Requests>();
  SharedLog log;
  auto restorer = std::make_shared<TestRestorer>(Settings(3, 3, 0, 1), FakeClient(requests), log);
  auto done = restorer->completer();
  // Two incremental connections of one feed own the worker together.
  Analyzer first(restorer), second(restorer);
  restorer.reset();
  EXPECT_TRUE(first.analyzeHeader(sbe::MarketDataPacketHeader{10, 28, 8, 0}));
  EXPECT_TRUE(second.analyzeHeader(sbe::MarketDataPacketHeader{12, 28, 8, 0}));
  EXPECT_TRUE(first.analyzeHeader(sbe::MarketDataPacketHeader{11, 28, 8, 0}));
  // 10 sets the point to 12; 12 reaches it; 11 counts as 12 again and is passed over.
  ASSERT_TRUE(Ready(done));
  EXPECT_EQ(requests->Made(), (std::vector<Range>{{"10", "12"}}));
}

class RestorerChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteFile(dir_ / "recovery.txt", "");
    testsupport::WriteFile(dir_ / "incremental.txt", "[{\"MsgSeqNum\": 1, \"MsgSize\": 28}, {\"TransactTime\": 1}]");
    files_ = std::make_shared<Actions::RecoveryActionConfig>();
    files_->tcp_recovery_file = (dir_ / "recovery.txt").string();
    files_->incremental_files = {(dir_ / "incremental.txt").string()};
  }
  // Requests that write their answer to the recovery file, as the client
  // does: packets 1 and 2.
  std::shared_ptr<Requests> Answered() {
    auto requests = std::make_shared<Requests>();
    requests->behaviour = [file = files_->tcp_recovery_file](const std::stop_source&) {
      std::ofstream(file, std::ios::app) << "[{\"MsgSeqNum\": 1, \"MsgSize\": 28}, {\"TransactTime\": 1},\n"
                                            "{\"MsgSeqNum\": 2, \"MsgSize\": 28}, {\"TransactTime\": 2}]";
    };
    return requests;
  }
  // A worker whose checks read files_ on manager_'s pool.
  std::unique_ptr<TestRestorer> Worker(const recovery::RestorerConfig& config, std::shared_ptr<Requests> requests,
                                       SharedLog& log) {
    auto restorer = std::make_unique<TestRestorer>(config, FakeClient(std::move(requests)), log);
    restorer->SetActionManager(manager_);
    restorer->SetupAction(files_);
    return restorer;
  }
  testsupport::TempDir dir_;
  std::shared_ptr<Actions::RecoveryActionConfig> files_;
  std::shared_ptr<Actions::ActionManager> manager_ = std::make_shared<Actions::ActionManager>();
};

TEST_F(RestorerChecks, ChecksPostedBeforeCompletionHaveRunWhenItIsSignalled) {
  auto requests = Answered();
  SharedLog log;
  ::testing::internal::CaptureStderr();
  std::string err;
  {
    auto restorer = Worker(Settings(2, 2, 0, 1, true), requests, log);
    auto done = restorer->completer();
    restorer->SetSeqNum(1);
    restorer->SetSeqNum(2);
    ASSERT_TRUE(Ready(done));
    // The check's lines are written before the completion is signalled.
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.str(), "TCP Recovery cheched in range: 1 - 2\n");
    manager_->Stop();
  }
  EXPECT_EQ(err,
            "ERROR: Recovery message not found in Incremental dump file! Line: 2, Recovery msg: "
            "{\"MsgSeqNum\": 2, \"MsgSize\": 28}, {\"TransactTime\": 2}\n");
}

TEST_F(RestorerChecks, EachCheckComparesWhatItsOwnRequestWrote) {
  // Period 2 and count 4 ask for 1-4 at 4 and for 3-6 at 6: 3 and 4 come
  // twice. The feed was reset in between: the second answer is the new
  // session's (id 8). Multicast missed 3 of the old session and 4 of the new.
  using testsupport::recovery_json::Replayed;
  testsupport::WriteFile(dir_ / "recovery.txt", "");
  testsupport::WriteFile(dir_ / "incremental.txt",
                         testsupport::recovery_json::Array({Replayed(1), Replayed(2), Replayed(4), Replayed(3, 8),
                                                            Replayed(5, 8), Replayed(6, 8)}));
  auto requests = std::make_shared<Requests>();
  // Each answer is appended to the recovery file as the client writes it.
  requests->behaviour = [&, answers = 0](const std::stop_source&) mutable {
    const Range range = requests->Made().back();
    std::ofstream out(files_->tcp_recovery_file, std::ios::app);
    const uint32_t session = ++answers == 1 ? 7 : 8;
    for (uint32_t n = std::stoul(range.first); n <= std::stoul(range.second); ++n) {
      out << (answers == 1 && n == 1 ? "[" : ",\n") << Replayed(n, session);
    }
  };
  SharedLog log;
  ::testing::internal::CaptureStderr();
  {
    auto restorer = Worker(Settings(2, 4, 0, 2, true), requests, log);
    auto done = restorer->completer();
    ASSERT_TRUE(FeedKeepingUp(*restorer, Numbers(1, 6)));
    ASSERT_TRUE(Ready(done));
    manager_->Stop();
  }
  EXPECT_EQ(requests->Made(), (std::vector<Range>{{"1", "4"}, {"3", "6"}}));
  // The lines are those of the whole file; the checks may run side by side.
  std::vector<std::string> lines;
  std::istringstream err(::testing::internal::GetCapturedStderr());
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ERROR: Recovery message not found in Incremental dump file! Line: 3, Recovery msg: " +
                           Replayed(3, 7),
                       "ERROR: Recovery message not found in Incremental dump file! Line: 6, Recovery msg: " +
                           Replayed(4, 8)}));
}

TEST_F(RestorerChecks, AStopOfTheWorkerEndsARunningCheckWithinASecond) {
  // The incremental file is a pipe: the check waits for each of its lines,
  // as it does on a day's file, and would end only when the pipe closes.
  testsupport::PipeWriter pipe(dir_ / "incremental.fifo");
  files_->incremental_files = {pipe.path().string()};
  auto requests = Answered();
  SharedLog log;
  auto restorer = Worker(Settings(2, 2, 0, 1, true), requests, log);
  // The stop the user asks for: the source the sensor shares with its workers.
  std::stop_source stop;
  restorer->SetStopToken(stop);
  ASSERT_TRUE(FeedKeepingUp(*restorer, {1, 2}));
  ASSERT_TRUE(pipe.Open());
  ASSERT_TRUE(pipe.Line("{\"ts\": 1}"));
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  // The check sees the stop between lines, so lines keep coming.
  EXPECT_TRUE(pipe.FeedUntil("{\"ts\": 2}",
                             [&] { return log.str().find("stopped before its end") != std::string::npos; }));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  pipe.Close();
  manager_->Stop();
  // Cut short, the check reports nothing it did not read through, and says
  // that the range was not checked to its end; the stop also ends the worker.
  ASSERT_TRUE(WaitFor([&] { return log.str().find("Restorer stopped") != std::string::npos; }));
  std::vector<std::string> lines;
  std::istringstream in(log.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"Restorer stopped",
                                             "TCP Recovery check stopped before its end in range: 1 - 2"}));
}

TEST_F(RestorerChecks, ThePoolsStopAfterAFailedRequestLetsTheRunningCheckFinish) {
  // The check is held until the pool stops (test hook), so it still runs
  // when the pool's stop comes, whatever the machine's speed.
  ::setenv("TIDEWATCH_TEST_HOLD_CHECKS_MS", "600000", 1);
  manager_ = std::make_shared<Actions::ActionManager>();
  ::unsetenv("TIDEWATCH_TEST_HOLD_CHECKS_MS");  // read when the pool was built
  // The first request writes its answer; the next one fails.
  auto requests = Answered();
  requests->behaviour = [answer = requests->behaviour, calls = 0](const std::stop_source& stop) mutable {
    if (++calls > 1) throw std::runtime_error("connect: Connection refused");
    answer(stop);
  };
  SharedLog log;
  ::testing::internal::CaptureStderr();
  {
    auto restorer = Worker(Settings(2, 2, 0, 2, true), requests, log);
    auto done = restorer->completer();
    // The check of 1-2 is posted before the request for 3-4 is made.
    ASSERT_TRUE(FeedKeepingUp(*restorer, {1, 2, 3, 4}));
    ASSERT_TRUE(Ready(done));
    // The end of the run: no stop was asked for.
    manager_->Stop();
  }
  EXPECT_EQ(requests->Made(), (std::vector<Range>{{"1", "2"}, {"3", "4"}}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: Restorer worker: connect: Connection refused\n"
            "ERROR: Recovery message not found in Incremental dump file! Line: 2, Recovery msg: "
            "{\"MsgSeqNum\": 2, \"MsgSize\": 28}, {\"TransactTime\": 2}\n");
  EXPECT_EQ(log.str(), "TCP Recovery cheched in range: 1 - 2\n");
}

TEST_F(RestorerChecks, AnExceptionInsideACheckIsLogged) {
  // A count of 0 gives a range whose end lies below its beginning.
  auto requests = std::make_shared<Requests>();
  SharedLog log;
  ::testing::internal::CaptureStderr();
  {
    auto restorer = Worker(Settings(1, 0, 0, 1, true), requests, log);
    auto done = restorer->completer();
    restorer->SetSeqNum(1);
    restorer->SetSeqNum(2);
    ASSERT_TRUE(Ready(done));
    manager_->Stop();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: Recovery check: Invalid recovery action range.\n");
  EXPECT_EQ(requests->Made(), (std::vector<Range>{{"3", "2"}}));
  EXPECT_EQ(log.str(), "TCP Recovery cheched in range: 0 - 0\nRestorer stopped\n");
}

TEST_F(RestorerChecks, NoCheckWithoutTheOption) {
  auto requests = std::make_shared<Requests>();
  SharedLog log;
  {
    auto restorer = Worker(Settings(2, 2, 0, 1, false), requests, log);
    auto done = restorer->completer();
    restorer->SetSeqNum(1);
    restorer->SetSeqNum(2);
    ASSERT_TRUE(Ready(done));
  }
  EXPECT_EQ(log.str(), "Restorer stopped\n");
}

}  // namespace
