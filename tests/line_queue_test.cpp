#include "log/line_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Everything until the writing end is closed.
  std::string ReadAll() const {
    std::string bytes;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(n));
    return bytes;
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Numbered(int i) { return "line " + std::to_string(i) + " " + std::string(90, 'x') + "\n"; }

// The stream stalls while lines keep coming: what does not fit in the queue
// is dropped and counted, the count takes the place of the missing lines once
// the stream moves again, and every line that arrives is whole and in order.
TEST(LineQueue, DropsWhatDoesNotFitAndSaysSoWhenTheStreamMovesAgain) {
  Pipe pipe;
  Log::LineQueue queue(pipe.fds[1], "test", false, 2000);
  constexpr int kLines = 300;
  for (int i = 0; i < kLines; ++i) queue.Post(Numbered(i));
  // A line in two pieces stays whole, queued or dropped.
  queue.Post("piece one, ");
  queue.Post("piece two\n");
  std::string text;
  std::thread reader([&] { text = pipe.ReadAll(); });
  std::this_thread::sleep_for(200ms);  // the stream moves: the count comes now
  queue.Post(Numbered(kLines));
  queue.Finish();
  ::close(pipe.fds[1]);
  pipe.fds[1] = -1;
  reader.join();

  const std::regex dropped(R"(Log ERROR test: (\d+) lines? not written, the stream fell behind)");
  uint64_t counted = 0, missing = 0;
  int next = 0;
  bool countedBeforeLast = false;
  for (const std::string& line : Lines(text)) {
    std::smatch m;
    if (std::regex_match(line, m, dropped)) {
      counted += std::stoull(m[1]);
      continue;
    }
    if (line == "piece one, piece two") {
      missing += static_cast<uint64_t>(kLines - next);
      next = kLines;
      continue;
    }
    ASSERT_EQ(line.rfind("line ", 0), 0u) << line;
    const int n = std::stoi(line.substr(5));
    ASSERT_GE(n, next) << "out of order";
    if (n == kLines) countedBeforeLast = counted != 0;
    missing += static_cast<uint64_t>(n - next);
    next = n + 1;
    ASSERT_EQ(line + "\n", Numbered(n));
  }
  EXPECT_EQ(next, kLines + 1) << "the last line is written";
  EXPECT_GT(counted, 0u) << "nothing was dropped: the test did not stall the stream";
  EXPECT_TRUE(countedBeforeLast);
  // The two pieces were one line: counted once when dropped.
  EXPECT_EQ(counted, missing + (text.find("piece one, piece two") == std::string::npos ? 1 : 0));
  EXPECT_EQ(queue.Dropped(), counted);
}

// At the end a stream that takes nothing is given up on within the stall
// limit, and what it did not take is counted as dropped.
TEST(LineQueue, FinishGivesUpOnAStalledStream) {
  Pipe pipe;
  Log::LineQueue queue(pipe.fds[1], "test", false);
  for (int i = 0; i < 1000; ++i) queue.Post(Numbered(i));
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  queue.Finish();
  EXPECT_LT(std::chrono::steady_clock::now() - start, Log::LineQueue::kStallLimit + 500ms);
  EXPECT_GT(queue.Dropped(), 900u);
  EXPECT_FALSE(queue.Failure());
  queue.Post("after the end\n");  // not queued, not waited for
}

// A write that fails is reported once, and nothing more is queued; output
// that must not be lost (Put, Sync) learns of it.
TEST(LineQueue, AFailedWriteIsReportedOnceAndEndsTheStream) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  ::close(pipe.fds[0]);
  pipe.fds[0] = -1;
  Log::LineQueue queue(pipe.fds[1], "test", false);
  std::vector<int> failures;
  queue.SetFailureHandler([&](int error) { failures.push_back(error); });
  EXPECT_TRUE(queue.Put("first\n"));
  EXPECT_FALSE(queue.Sync());
  queue.Post("second\n");
  EXPECT_FALSE(queue.Put("third\n"));
  queue.Finish();
  EXPECT_EQ(failures, std::vector<int>{EPIPE});
  EXPECT_EQ(queue.Failure(), EPIPE);
}

// PostLine starts a line of its own after text that left its line open.
TEST(LineQueue, PostLineStartsALineOfItsOwn) {
  Pipe pipe;
  {
    Log::LineQueue queue(pipe.fds[1], "test", false);
    EXPECT_TRUE(queue.Put("[{\"a\": 1}"));
    queue.PostLine("Try to stop...");
    EXPECT_TRUE(queue.Put(",\n{\"b\": 2}]\n"));
    queue.PostLine("Stopped");
    EXPECT_TRUE(queue.Sync());
  }
  ::close(pipe.fds[1]);
  pipe.fds[1] = -1;
  EXPECT_EQ(pipe.ReadAll(), "[{\"a\": 1}\nTry to stop...\n,\n{\"b\": 2}]\nStopped\n");
}

}  // namespace
