#include "utils/block_writer.h"

#include <utility>

namespace utils {

BlockWriter::BlockWriter(std::function<void(std::string_view)> write, std::size_t maxGathered)
    : write_(std::move(write)), maxGathered_(maxGathered), thread_([this] { Run(); }) {}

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
    // Bounded: a writer that has fallen this far behind is waited for.
    taken_.wait(lock, [&] { return queued_.empty() || queued_.size() + text.size() <= maxGathered_; });
    if (queued_.empty()) {
      queued_.swap(text);  // the maker goes on in the buffer the writer gave back
    } else {
      queued_.append(text.view());
    }
  }
  text.clear();
  wake_.notify_one();
}

void BlockWriter::WaitWritten() {
  std::unique_lock lock(mutex_);
  taken_.wait(lock, [this] { return queued_.empty() && !busy_; });
}

void BlockWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !queued_.empty() || stop_; });
    if (queued_.empty()) return;  // stopped with nothing left
    block_.swap(queued_);
    busy_ = true;
    taken_.notify_all();
    lock.unlock();
    write_(block_.view());
    block_.clear();
    lock.lock();
    busy_ = false;
    taken_.notify_all();
  }
}

}  // namespace utils
