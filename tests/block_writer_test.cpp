// The writer thread behind gathered output: order, completeness and the bound
// on what waits for it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "support/loopback.h"
#include "utils/block_writer.h"

namespace {

// Pieces of every size, small ones joining a waiting block and large ones
// going whole, arrive in order and complete, also when the writer is slow.
TEST(BlockWriter, WritesEverythingInOrder) {
  for (const bool slow : {false, true}) {
    std::string written;  // only the writer thread touches it until the join
    std::string expect;
    {
      utils::BlockWriter writer(
          [&](std::string_view block) {
            if (slow) std::this_thread::sleep_for(std::chrono::microseconds(200));
            written.append(block);
          },
          1024, 8 * 1024);
      utils::TextBuffer text;
      for (int i = 0; i < 400; ++i) {
        const std::string piece(static_cast<std::size_t>((i * 37) % 3000), static_cast<char>('a' + i % 26));
        text.append(piece).appendInt(i);
        expect += piece + std::to_string(i);
        if (i % 3 == 0) writer.Hand(text);
        EXPECT_TRUE(i % 3 != 0 || text.empty());
      }
      writer.Hand(text);
    }  // the destructor writes what is left
    EXPECT_EQ(written.size(), expect.size()) << "slow " << slow;
    EXPECT_TRUE(written == expect) << "slow " << slow;
  }
}

// A writer that cannot write makes the maker wait once maxQueued bytes of
// blocks are waiting, instead of gathering without end; WaitWritten returns
// once the writer is let go.
TEST(BlockWriter, MakerWaitsWhenTheWriterFallsBehind) {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::atomic<std::size_t> bytes = 0;
  utils::BlockWriter writer(
      [&](std::string_view block) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return release; });
        bytes += block.size();
      },
      1000, 4000);
  std::atomic<int> handed = 0;
  std::thread maker([&] {
    utils::TextBuffer text;
    for (int i = 0; i < 20; ++i) {
      text.append(std::string(1000, 'x'));
      writer.Hand(text);
      ++handed;
    }
    writer.WaitWritten();
  });
  // One block is taken by the stuck writer, four wait: the sixth hand waits.
  // (Waited for: on a busy machine either thread may start late.)
  EXPECT_TRUE(testsupport::WaitFor([&] { return handed.load() >= 5; }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(handed.load(), 5);
  {
    std::scoped_lock lock(mutex);
    release = true;
  }
  cv.notify_all();
  maker.join();
  EXPECT_EQ(handed.load(), 20);
  EXPECT_EQ(bytes.load(), 20000u);
}

}  // namespace
