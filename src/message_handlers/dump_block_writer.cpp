#include "message_handlers/dump_block_writer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "utils/test_hook.h"
#include "utils/thread_pool.h"

namespace {

// One libdeflate compressor per writer thread, made on first use.
libdeflate_compressor* ThreadCompressor() {
  struct Owned {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(DumpBlockWriter::kLevel);
    ~Owned() { libdeflate_free_compressor(compressor); }
  };
  thread_local Owned owned;
  return owned.compressor;
}

// The writer threads every dump file of the process shares; they exist while
// some dump file is open. Half the machine's hardware threads, from 2 to 4:
// enough to compress several hundred MB/s while leaving the receiving threads
// their cores.
std::shared_ptr<utils::ThreadPool> SharedWriters() {
  static std::mutex mutex;
  static std::weak_ptr<utils::ThreadPool> shared;
  std::scoped_lock lock(mutex);
  std::shared_ptr<utils::ThreadPool> pool = shared.lock();
  if (!pool) {
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 4);
    pool = std::make_shared<utils::ThreadPool>(threads);
    shared = pool;
  }
  return pool;
}

// Test hook, not an option: TIDEWATCH_TEST_HOLD_COMPRESSORS_MS=N holds the
// compression of a gzip file's blocks for N ms from its opening, or until it
// is closed, as compressors on busy cores would be, so that the tests can show
// what the dumper does once every block is taken, whatever the machine's
// speed. Read once per file, when it is opened. A hold over, its blocks go on
// at the next hand-on or timer tick.
std::chrono::milliseconds TestHold() {
  return utils::TestHookMs("TIDEWATCH_TEST_HOLD_COMPRESSORS_MS").value_or(std::chrono::milliseconds(0));
}

}  // namespace

DumpBlockWriter::DumpBlockWriter(std::ofstream file, bool gzip, FailureHandler onFailure)
    : file_(std::move(file)),
      gzip_(gzip),
      onFailure_(std::move(onFailure)),
      writers_(SharedWriters()),
      holdUntil_(std::chrono::steady_clock::now() + (gzip ? TestHold() : std::chrono::milliseconds(0))) {}

DumpBlockWriter::~DumpBlockWriter() { Close(); }

bool DumpBlockWriter::Append(const char* data, std::size_t size) {
  if (closed_) return false;
  if (current_ && current_->used + size > kBlockSize) {
    HandOn(current_);
    current_ = nullptr;
  }
  if (!current_) {
    current_ = TakeFreeBlock();
    if (!current_) return false;
    currentSince_ = std::chrono::steady_clock::now();
  }
  std::memcpy(current_->in.get() + current_->used, data, size);
  current_->used += size;
  return true;
}

void DumpBlockWriter::HandOnIfHeldTooLong() {
  ReleaseHeld(false);
  if (current_ && current_->used > 0 && std::chrono::steady_clock::now() - currentSince_ >= kMaxHold) {
    HandOn(current_);
    current_ = nullptr;
  }
}

void DumpBlockWriter::Close() {
  if (closed_) return;
  if (current_ && current_->used > 0) {
    HandOn(current_);
  } else if (gzip_ && nextSequence_ == 0) {
    // Nothing ever handed on: one empty member keeps the file a gzip file.
    if (Block* empty = current_ ? current_ : TakeFreeBlock()) HandOn(empty);
  }
  current_ = nullptr;
  closed_ = true;
  ReleaseHeld(true);
  {
    std::unique_lock lock(mutex_);
    allWritten_.wait(lock, [this] { return pending_ == 0; });
  }
  file_.close();
  if (file_.fail()) onFailure_();
  writers_.reset();
}

DumpBlockWriter::Block* DumpBlockWriter::TakeFreeBlock() {
  {
    std::scoped_lock lock(mutex_);
    if (!free_.empty()) {
      Block* block = free_.back();
      free_.pop_back();
      return block;
    }
    if (blocks_.size() >= kMaxBlocks) return nullptr;
  }
  // Only the caller's thread adds blocks, so the count cannot have grown.
  try {
    auto block = std::make_unique<Block>();
    Block* taken = block.get();
    std::scoped_lock lock(mutex_);
    blocks_.push_back(std::move(block));
    return taken;
  } catch (const std::bad_alloc&) {
    return nullptr;  // no memory for one more: as if all were taken
  }
}

void DumpBlockWriter::HandOn(Block* block) {
  block->sequence = nextSequence_++;
  {
    std::scoped_lock lock(mutex_);
    ++pending_;
  }
  ReleaseHeld(false);
  if (gzip_ && !closed_ && std::chrono::steady_clock::now() < holdUntil_) {
    held_.push_back(block);
    return;
  }
  Queue(block);
}

void DumpBlockWriter::ReleaseHeld(bool all) {
  if (held_.empty() || (!all && std::chrono::steady_clock::now() < holdUntil_)) return;
  // In the order they were filled (the writers put them in order anyway).
  for (Block* block : held_) Queue(block);
  held_.clear();
}

void DumpBlockWriter::Queue(Block* block) {
  try {
    writers_->Submit([this, block] {
      if (gzip_) {
        Compress(block);
      } else {
        Done(block);
      }
    });
  } catch (...) {
    // Not even queued: the block is written here (a gzip block is lost, which
    // the file's state reports).
    block->out.clear();
    Done(block);
  }
}

void DumpBlockWriter::Compress(Block* block) {
  libdeflate_compressor* compressor = ThreadCompressor();
  std::size_t size = 0;
  try {
    if (compressor) {
      block->out.resize(libdeflate_gzip_compress_bound(compressor, block->used));
      size = libdeflate_gzip_compress(compressor, block->in.get(), block->used, block->out.data(), block->out.size());
    }
  } catch (const std::bad_alloc&) {
    size = 0;
  }
  // A compressor that could not be made, or failed, or no room for the
  // member: the block is lost, a failed write as far as the file is concerned.
  // Done must run whatever happened, or Close would wait for ever.
  block->out.resize(size);
  Done(block);
}

void DumpBlockWriter::Done(Block* block) {
  {
    std::scoped_lock lock(mutex_);
    compressed_.emplace(block->sequence, block);
  }
  WriteReady();
  // The last touch of this writer by this thread: Close may return (and the
  // writer go) as soon as the count reaches zero.
  std::scoped_lock lock(mutex_);
  if (--pending_ == 0) allWritten_.notify_all();
}

void DumpBlockWriter::WriteReady() {
  // Whoever holds writeMutex_ writes every block that is next in order, also
  // ones compressed by other threads meanwhile; a thread that finds the lock
  // taken waits and then looks again, so no block is left behind.
  std::scoped_lock writing(writeMutex_);
  for (;;) {
    Block* block;
    {
      std::scoped_lock lock(mutex_);
      const auto next = compressed_.find(nextToWrite_);
      if (next == compressed_.end()) return;
      block = next->second;
      compressed_.erase(next);
    }
    const bool failedBefore = file_.fail();
    if (!gzip_) {
      file_.write(block->in.get(), static_cast<std::streamsize>(block->used));
    } else if (block->out.empty()) {
      file_.setstate(std::ios::badbit);
    } else {
      file_.write(block->out.data(), static_cast<std::streamsize>(block->out.size()));
    }
    // Flushed: the block is in the file now, not left in the stream's buffer
    // until the next one, and one that went through is known to be there whole.
    file_.flush();
    if (!file_.fail()) wholeBytes_ += gzip_ ? block->out.size() : block->used;
    if (file_.fail() && !failedBefore) onFailure_();
    std::scoped_lock lock(mutex_);
    block->used = 0;
    free_.push_back(block);
    ++nextToWrite_;
  }
}
