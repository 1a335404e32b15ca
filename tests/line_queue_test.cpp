#include "log/line_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
  // Everything until the writing end is closed, `chunk` bytes at a time with
  // `pause` between reads.
  std::string ReadAll(std::size_t chunk = 4096, std::chrono::milliseconds pause = 0ms) const {
    std::string bytes;
    std::vector<char> buffer(chunk);
    for (ssize_t n; (n = ::read(fds[0], buffer.data(), chunk)) > 0;) {
      bytes.append(buffer.data(), static_cast<size_t>(n));
      std::this_thread::sleep_for(pause);
    }
    return bytes;
  }
  void CloseWrite() {
    ::close(fds[1]);
    fds[1] = -1;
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

// A stop request ends the waits of output that must not be lost: a Put that
// waits for room in front of a stream nobody reads returns, later ones and
// Sync no longer wait, and the end gives up on the stream as on any other.
TEST(LineQueue, StopWaitingEndsTheWaitForRoom) {
  Pipe pipe;  // 4 KiB that nobody reads
  Log::LineQueue queue(pipe.fds[1], "test", false, 2000);
  std::atomic<int> put{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      if (!queue.Put(Numbered(i))) break;
      ++put;
    }
    EXPECT_TRUE(queue.Sync());
    done = true;
  });
  // The pipe and the queue are full: the writer waits.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(done);
  EXPECT_LT(put, 200);
  queue.StopWaiting();
  const auto start = std::chrono::steady_clock::now();
  while (!done && std::chrono::steady_clock::now() - start < 5s) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(done) << "the writer still waits after the stop";
  writer.join();
  EXPECT_EQ(put, 200);
  queue.Finish();
  EXPECT_GT(queue.Dropped(), 0u);
  EXPECT_FALSE(queue.Failure());
}

// The end gives up on a pipe read slowly (512 bytes every 20 ms, as a slow
// consumer does) with a backlog: what the pipe took is whole lines in order,
// even though the pipe takes part of a longer write. A line longer than the
// pipe takes whole, cut by the end, gets its line end.
TEST(LineQueue, APipeGivenUpOnHoldsWholeLines) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
  };
  std::vector<std::string> many, longFirst = {std::string(30000, 'y') + "\n"};
  for (int i = 0; i < 2000; ++i) many.push_back(Numbered(i));
  for (int i = 0; i < 50; ++i) longFirst.push_back(Numbered(i));
  for (const Case& c : {Case{"many lines", many}, Case{"a long line", longFirst}}) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    Log::LineQueue queue(pipe.fds[1], "test", false);
    for (const std::string& line : c.lines) queue.Post(line);
    std::string text;
    std::thread reader([&] { text = pipe.ReadAll(512, 20ms); });
    std::this_thread::sleep_for(100ms);
    queue.StartFinish(std::chrono::steady_clock::now() + 300ms);
    queue.Finish();
    pipe.CloseWrite();
    reader.join();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << text.substr(text.size() - std::min<size_t>(text.size(), 100));
    EXPECT_GT(queue.Dropped(), 0u) << "the end did not give up: the test shows nothing";
    std::size_t next = 0;
    for (const std::string& line : Lines(text)) {
      ASSERT_LT(next, c.lines.size());
      if (c.lines[next].size() > 4096) {
        EXPECT_EQ(c.lines[next].compare(0, line.size(), line), 0);
      } else {
        EXPECT_EQ(line + "\n", c.lines[next]);
      }
      ++next;
    }
  }
}

// Writes 30 numbered lines in one piece to `file` as an owned log file under
// a file-size limit of `limit` bytes, then ends the process: status 0 when the
// write failed as the limit makes it fail.
[[noreturn]] void WriteAtSizeLimit(const std::filesystem::path& file, rlim_t limit) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit fileSize{limit, limit};
  ::setrlimit(RLIMIT_FSIZE, &fileSize);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Log::LineQueue queue(fd, file.string(), true);
  std::string all;
  for (int i = 0; i < 30; ++i) all += Numbered(i);
  queue.Post(all);  // one write that the limit cuts inside a line
  queue.Finish();
  std::_Exit(queue.Failure() == EFBIG ? 0 : 1);
}

// A log file that reaches the file-size limit is cut back to its last whole
// line: it never ends inside one. (In a child process: the limit and its
// signal are the whole process's.)
TEST(LineQueue, AFileAtItsSizeLimitEndsOnAWholeLine) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("line_queue_limit_" + std::to_string(::getpid()) + ".log");
  EXPECT_EXIT(WriteAtSizeLimit(file, 1000), ::testing::ExitedWithCode(0), "");
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::remove(file);
  ASSERT_FALSE(text.empty());
  EXPECT_LE(text.size(), 1000u);
  EXPECT_EQ(text.back(), '\n');
  std::string whole;
  for (int i = 0; whole.size() < text.size(); ++i) whole += Numbered(i);
  EXPECT_EQ(text, whole);
}

}  // namespace
