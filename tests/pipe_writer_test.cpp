#include "utils/pipe_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "utils/pipe_room.h"

namespace {

using namespace std::chrono_literals;

// The ends of a pipe of `pages` pages (the system's size when 0), the
// writing end non-blocking as a PipeWriter's is.
struct PipeEnds {
  int read = -1, write = -1;
  explicit PipeEnds(int pages = 0) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
    if (pages != 0) {
      EXPECT_GT(::fcntl(write, F_SETPIPE_SZ, pages * ::getpagesize()), 0);
    }
    ::fcntl(write, F_SETFL, O_NONBLOCK);
  }
  ~PipeEnds() {
    ::close(read);
    if (write >= 0) ::close(write);
  }
  int Capacity() const { return ::fcntl(write, F_GETPIPE_SZ); }
};

TEST(WholeLinesPiece, OffersTheLongestRunOfWholeLinesThatFits) {
  const std::string line(99, 'x');
  const std::string lines = line + "\n" + line + "\n" + line + "\n";  // 300 bytes
  const std::string longLine(10000, 'y');
  struct Case {
    const char* name;
    std::string rest;
    std::size_t room;
    std::size_t piece;
  };
  for (const Case& c : {
           Case{"all of what fits", lines, 300, 300},
           Case{"the lines that fit", lines, 299, 200},
           Case{"a larger room takes more lines", lines + std::string(5000, 'z') + "\n" + lines, 8192, 5301 + 300},
           Case{"a line longer than the room leaves a byte", longLine + "\n", 4096, 4095},
           Case{"the same in a larger room", longLine + "\n", 8192, 8191},
           Case{"no room given: PIPE_BUF", std::string(3000, 'a') + "\n" + std::string(3000, 'b') + "\n",
                utils::PipeRoom::kAtomic, 3001},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utils::WholeLinesPiece(c.rest, c.room), c.piece);
  }
  EXPECT_EQ(utils::WholeLinesPiece(std::string(5000, 'q')), utils::PipeRoom::kAtomic - 1);
}

// The room is the pipe's free pages as counted from our writes; where they
// cannot be counted it is PIPE_BUF.
TEST(PipeRoom, CountsThePagesOurWritesFill) {
  const std::size_t page = static_cast<std::size_t>(::getpagesize());
  {
    SCOPED_TRACE("an empty pipe");
    PipeEnds pipe(16);
    utils::PipeRoom room(pipe.write);
    EXPECT_EQ(room.Room(), 16 * page);
    // Three pages and a byte fill four pages.
    const std::string bytes(3 * page + 1, 'x');
    ASSERT_EQ(::write(pipe.write, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    room.Took(bytes.size());
    EXPECT_EQ(room.Room(), 12 * page);
    // Half of the first page read: the unread rest may still span four.
    std::vector<char> sink(2 * page);
    ASSERT_EQ(::read(pipe.read, sink.data(), page / 2), static_cast<ssize_t>(page / 2));
    EXPECT_EQ(room.Room(), 12 * page);
    // Half a page and a byte left: two pages at most.
    ASSERT_EQ(::read(pipe.read, sink.data(), 2 * page), static_cast<ssize_t>(2 * page));
    EXPECT_EQ(room.Room(), 14 * page);
    ASSERT_EQ(::read(pipe.read, sink.data(), page / 2), static_cast<ssize_t>(page / 2));
    EXPECT_EQ(room.Room(), 14 * page);
    ASSERT_EQ(::read(pipe.read, sink.data(), 1), 1);
    EXPECT_EQ(room.Room(), 16 * page);
  }
  {
    SCOPED_TRACE("bytes that are not ours");
    PipeEnds pipe(16);
    ASSERT_EQ(::write(pipe.write, "x\n", 2), 2);
    utils::PipeRoom room(pipe.write);
    EXPECT_EQ(room.Room(), utils::PipeRoom::kAtomic);
  }
  {
    SCOPED_TRACE("not a pipe");
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    utils::PipeRoom room(::fileno(file));
    EXPECT_EQ(room.Room(), utils::PipeRoom::kAtomic);
    room.Took(100000);
    EXPECT_EQ(room.Room(), utils::PipeRoom::kAtomic);
    std::fclose(file);
  }
}

// The room never promises more than the pipe takes: lines of every length
// (short ones, ones of a page or more, ones longer than the pipe) offered in
// pieces of the room, against a reader that reads odd amounts at odd times,
// are never taken in part, and arrive whole and in order. (A room counted
// from the unread bytes alone, free bytes in whole pages less one, fails
// here: the pages of pieces of whole lines are not full.)
TEST(PipeRoom, APieceOfTheRoomIsTakenWhole) {
  for (const int pages : {4, 16}) {
    SCOPED_TRACE(std::to_string(pages) + " pages");
    PipeEnds pipe(pages);
    std::mt19937 random(7);
    std::string all;
    while (all.size() < 4u * 1024 * 1024) {
      const int kind = static_cast<int>(random() % 20);
      const std::size_t length = kind == 0 ? 20000 + random() % 40000 : kind < 6 ? 2000 + random() % 4000 : random() % 300;
      all += std::string(length, static_cast<char>('a' + random() % 26)) + "\n";
    }
    std::string received;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      std::mt19937 pace(11);
      std::vector<char> buffer(70000);
      for (;;) {
        const ssize_t n = ::read(pipe.read, buffer.data(), 1 + pace() % buffer.size());
        if (n <= 0) break;
        received.append(buffer.data(), static_cast<std::size_t>(n));
        if (pace() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(pace() % 300));
      }
      done = true;
    });
    utils::PipeRoom room(pipe.write);
    std::size_t written = 0, partial = 0, writes = 0;
    while (written < all.size()) {
      const std::string_view rest = std::string_view(all).substr(written);
      const std::size_t piece = utils::WholeLinesPiece(rest, room.Room());
      const ssize_t w = ::write(pipe.write, rest.data(), piece);
      if (w > 0) {
        if (static_cast<std::size_t>(w) != piece) ++partial;
        room.Took(static_cast<std::size_t>(w));
        written += static_cast<std::size_t>(w);
        ++writes;
        continue;
      }
      ASSERT_EQ(errno, EAGAIN);
      pollfd ready{pipe.write, POLLOUT, 0};
      ::poll(&ready, 1, 50);
    }
    ::close(pipe.write);
    pipe.write = -1;
    reader.join();
    EXPECT_EQ(partial, 0u) << "of " << writes << " writes";
    EXPECT_TRUE(received == all);
  }
}

// A pipe of the system's default size is grown to 256 KiB, so that a reader
// that keeps up is woken once per block of output; a larger one is kept.
TEST(PipeWriter, GrowsASmallPipe) {
  for (const int pages : {16, 128}) {
    SCOPED_TRACE(std::to_string(pages) + " pages");
    PipeEnds pipe(pages);
    const int before = pipe.Capacity();
    {
      utils::PipeWriter writer(pipe.write);
      pipe.write = -1;  // the writer's now
      EXPECT_EQ(::fcntl(pipe.read, F_GETPIPE_SZ), std::max(before, 256 * 1024));
    }
  }
}

}  // namespace
