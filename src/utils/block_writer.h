#pragma once
// Writes blocks of text on a thread of its own, so that the thread that makes
// the text (the network thread decoding a burst, the main thread decoding a
// recorded file) does not wait for the kernel to copy it into the file.
//
// Buffers take turns: the maker fills one and hands it over whole (no copy),
// getting back an empty one that the writer has finished with; the writer
// writes the handed buffers in order. Small pieces handed while a block still
// waits join that block. The maker waits only when `maxQueued` bytes of
// blocks are waiting, so memory stays bounded at about that much plus the
// buffer being filled and the one being written; once the writer has caught
// up, all but a few spare buffers are freed again.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "utils/text_buffer.h"

namespace utils {

class BlockWriter {
 public:
  // `write` is called on the writer thread with one block at a time, in the
  // order the text was handed over. Fresh buffers are made with room for
  // `blockSize` characters.
  BlockWriter(std::function<void(std::string_view)> write, std::size_t blockSize, std::size_t maxQueued);
  // Writes everything handed over, then ends the thread.
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Queues the text of `text` for writing and leaves `text` an empty buffer
  // with room for two blocks. Makers that hand over once `blockSize` is
  // reached never make a buffer grow.
  void Hand(TextBuffer& text);
  // Waits until everything handed over is written.
  void WaitWritten();

 private:
  void Run();

  static constexpr std::size_t kKeptSpares = 4;

  std::function<void(std::string_view)> write_;
  const std::size_t blockSize_;
  const std::size_t maxBlocks_;
  std::mutex mutex_;
  std::condition_variable wake_;   // text was queued, or stop
  std::condition_variable taken_;  // the writer took or wrote a block
  std::deque<TextBuffer> queue_;   // handed over, not written yet
  std::vector<TextBuffer> spare_;  // written, empty, ready to be filled again
  bool busy_ = false;              // a block is being written
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace utils
