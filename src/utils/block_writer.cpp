#include "utils/block_writer.h"

#include <algorithm>
#include <utility>

namespace utils {

BlockWriter::BlockWriter(std::function<void(std::string_view)> write, std::size_t blockSize, std::size_t maxQueued)
    : write_(std::move(write)),
      blockSize_(blockSize),
      maxBlocks_(std::max<std::size_t>(1, maxQueued / blockSize)),
      thread_([this] { Run(); }) {}

BlockWriter::~BlockWriter() {
  {
    std::scoped_lock lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void BlockWriter::Hand(TextBuffer& text) {
  if (text.empty()) return;
  {
    std::unique_lock lock(mutex_);
    if (!queue_.empty() && queue_.back().size() + text.size() <= blockSize_) {
      // Small pieces (a burst's lines) join the last block still waiting.
      queue_.back().append(text.view());
      text.clear();
      return;
    }
    // Bounded: a writer that has fallen this far behind is waited for.
    taken_.wait(lock, [&] { return queue_.size() < maxBlocks_; });
    queue_.push_back(std::move(text));  // leaves `text` without memory
    if (!spare_.empty()) {
      text = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  wake_.notify_one();
  // Room for a whole block and the item that ends past it, so that no buffer
  // ever grows (fresh memory is page faults on the network thread); a spare
  // has it already.
  text.reserve(2 * blockSize_);
}

void BlockWriter::WaitWritten() {
  std::unique_lock lock(mutex_);
  taken_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void BlockWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !queue_.empty() || stop_; });
    if (queue_.empty()) return;  // stopped with nothing left
    TextBuffer block = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    taken_.notify_all();
    lock.unlock();
    write_(block.view());
    block.clear();
    lock.lock();
    busy_ = false;
    spare_.push_back(std::move(block));
    // Caught up: what a backlog needed is given back but for a few buffers.
    if (queue_.empty() && spare_.size() > kKeptSpares) spare_.resize(kKeptSpares);
    taken_.notify_all();
  }
}

}  // namespace utils
