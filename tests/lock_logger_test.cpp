/*
 * Checks that Log::Logger sends Info lines to the stream it was built with and Error lines to
 * standard error, that a true second argument also copies errors into that stream in order, and
 * that each line reaches standard error as a single write. A line is guarded by locking the whole
 * logger with std::scoped_lock. The last test checks that Stoppable objects given one stop_source
 * share its stop state, and that setting another source cuts the old link.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "log/lock_logger.h"
#include "stoppable.h"

namespace {

TEST(LockLogger, RoutesInfoToItsStreamAndErrorToStderr) {
  std::ostringstream out;
  Log::Logger logger(out, false);
  testing::internal::CaptureStderr();
  {
    std::scoped_lock lock(logger);
    logger << Log::Info << "info " << 1 << std::endl;
  }
  {
    std::scoped_lock lock(logger);
    logger << Log::Error << "error " << 2 << std::endl;
  }
  // No type set: the previous line's type carries over.
  {
    std::scoped_lock lock(logger);
    logger << "again" << std::endl;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error 2\nagain\n");
  EXPECT_EQ(out.str(), "info 1\n");
}

TEST(LockLogger, RepeatsErrorsToItsStreamInOrder) {
  std::ostringstream file;
  Log::Logger logger(file, true);
  testing::internal::CaptureStderr();
  logger << Log::Info << "a" << std::endl;
  logger << Log::Error << "b" << std::endl;
  logger << Log::Info << "c" << std::endl;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "b\n");
  EXPECT_EQ(file.str(), "a\nb\nc\n");
}

// Counts the writes that reach it: standard error is unbuffered, so each is
// a write of its own, and a line written in pieces can have another thread's
// line land inside it.
class WriteCounter : public std::streambuf {
 public:
  std::vector<std::string> writes;

 protected:
  int_type overflow(int_type c) override {
    // With no put area every single character arrives here; eof is a flush signal rather than
    // data, so it is not recorded, and not_eof still reports success.
    if (!traits_type::eq_int_type(c, traits_type::eof())) writes.emplace_back(1, traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    writes.emplace_back(s, static_cast<size_t>(n));
    return n;
  }
};

TEST(LockLogger, LinesReachStandardErrorInOnePiece) {
  WriteCounter counter;
  // cerr is pointed at the counter and put back before the checks, because counter is destroyed at
  // the end of the test while cerr would otherwise still write to it.
  std::streambuf* saved = std::cerr.rdbuf(&counter);
  std::ostringstream file;
  Log::Logger logger(file, true);
  logger << Log::Error << "Warning: " << 14 << " of " << 199 << " bytes" << std::endl;
  Log::ErrorLine(std::string("Warning: ignoring ") + "2 truncated packets.");
  Log::Logger onStderr(std::cerr, false);
  onStderr << Log::Info << "Restorer " << "stopped" << std::endl;
  std::cerr.rdbuf(saved);
  EXPECT_EQ(counter.writes, (std::vector<std::string>{"Warning: 14 of 199 bytes\n",
                                                      "Warning: ignoring 2 truncated packets.\n",
                                                      "Restorer stopped\n"}));
  // Only the first line lands in file, since ErrorLine and the second logger never write to it.
  EXPECT_EQ(file.str(), "Warning: 14 of 199 bytes\n");
}

struct Worker : Stoppable {
  bool stopped() const { return stop_token_.stop_requested(); }
  void stop() { stop_token_.request_stop(); }
  std::stop_source source() const { return stop_token_; }
};

TEST(Stoppable, SharedStopStateAndReplacement) {
  Worker a, b;
  b.SetStopToken(a.source());
  b.stop();
  EXPECT_TRUE(a.stopped());
  EXPECT_TRUE(b.stopped());

  Worker c, d;
  d.SetStopToken(c.source());
  std::stop_source fresh;
  d.SetStopToken(fresh);
  c.stop();
  EXPECT_FALSE(d.stopped());
  fresh.request_stop();
  // A second request_stop on an already stopped source changes nothing, and d stays stopped.
  fresh.request_stop();
  EXPECT_TRUE(d.stopped());
}

}  // namespace
