#pragma once
// Writes blocks of text on a thread of its own, so that the thread that makes
// the text (the network thread decoding a burst, the main thread decoding a
// recorded file) does not wait for the kernel to copy it into the file.
//
// Three buffers take turns: the maker fills its own, hands it over into the
// queue (a swap while the queue is empty, else an append), and the writer
// takes the whole queue as its next block. The maker waits only when the
// queue already holds `maxGathered` bytes, so memory stays bounded at about
// three buffers of that size.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "utils/text_buffer.h"

namespace utils {

class BlockWriter {
 public:
  // `write` is called on the writer thread with one block at a time, in the
  // order the text was handed over.
  BlockWriter(std::function<void(std::string_view)> write, std::size_t maxGathered);
  // Writes everything handed over, then ends the thread.
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Queues `text` for writing and leaves it empty.
  void Hand(TextBuffer& text);
  // Waits until everything handed over is written.
  void WaitWritten();

 private:
  void Run();

  std::function<void(std::string_view)> write_;
  const std::size_t maxGathered_;
  std::mutex mutex_;
  std::condition_variable wake_;  // text was queued, or stop
  std::condition_variable taken_; // the writer took the queue or wrote a block
  TextBuffer queued_;             // handed over, not taken yet
  TextBuffer block_;              // the block being written
  bool busy_ = false;             // block_ is being written
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace utils
