#pragma once
// A raw dump file written without touching the disk, or compressing, on the
// caller's thread. The caller (a receiver's network thread) copies bytes into
// a block; a full block goes to the writer threads, which write it to the file
// in the order the blocks were filled: as it is for a plain dump, or for a
// gzip dump compressed into a gzip member of its own. A file of several
// members is one gzip file to gzip -d, zcat and Python's gzip, and with blocks
// of 1 MiB it compresses as well as one stream does (deflate looks back only
// 32 KiB). A disk that stalls, or compression that takes its time, holds up
// only the writer threads.
//
// Memory is bounded: at most kMaxBlocks blocks per file, each kBlockSize bytes
// plus, for gzip, its compressed member (at most a little more than the
// block). When every block is taken (the writers fell behind), Append refuses
// the bytes at once rather than wait: the caller must never block, so it
// counts what was refused and says so.
//
// Each block is flushed to the file as soon as it is written (for gzip as a
// complete member), and the caller hands on a block that has waited kMaxHold:
// what the process loses when it is killed or crashes is the last second or
// two, not a block of thousands of datagrams.
//
// The writer threads are shared by every dump file of the process.

#include <libdeflate.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace utils {
class ThreadPool;
}

class DumpBlockWriter {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
  static constexpr std::size_t kMaxBlocks = 16;
  // On market data libdeflate's level 5 leaves the file under 3 % larger than
  // zlib's default level does, and compresses 1.7 times faster than its own
  // level 6 (bench/gzip_dump_bench): the compressors keep up on a busy machine.
  static constexpr int kLevel = 5;
  // A block held longer than this is handed on at the next
  // HandOnIfHeldTooLong call (the receiver's timer), so a quiet connection
  // still reaches the disk.
  static constexpr std::chrono::seconds kMaxHold{1};

  // Called, from whichever thread saw it, when a write to the file failed.
  using FailureHandler = std::function<void()>;

  // Takes over an open file; `gzip`: compress each block into a gzip member.
  DumpBlockWriter(std::ofstream file, bool gzip, FailureHandler onFailure);
  DumpBlockWriter(const DumpBlockWriter&) = delete;
  DumpBlockWriter& operator=(const DumpBlockWriter&) = delete;
  // Close().
  ~DumpBlockWriter();

  // Copies `size` bytes (at most kBlockSize) into the current block; false,
  // at once, when no block is free to take them.
  bool Append(const char* data, std::size_t size);
  // Hands the current block on when it has held bytes for kMaxHold or more.
  void HandOnIfHeldTooLong();
  // Hands on what the current block holds, waits until every block is
  // written, and closes the file. An empty gzip file still gets one (empty)
  // member, so it is a valid gzip file. Later calls do nothing.
  void Close();
  // Bytes of the blocks (gzip members) that reached the file whole; after a
  // failed write the file is sound up to there. Read it after Close.
  uint64_t WholeBytes() const { return wholeBytes_; }

 private:
  struct Block {
    std::unique_ptr<char[]> in{new char[kBlockSize]};
    std::size_t used = 0;
    std::vector<char> out;  // the gzip member once compressed (gzip only)
    uint64_t sequence = 0;
  };

  // A free block for the caller (a new one while fewer than kMaxBlocks
  // exist), or none.
  Block* TakeFreeBlock();
  // Numbers the block and queues it for the writer threads, or keeps it back
  // while the test hold lasts.
  void HandOn(Block* block);
  void Queue(Block* block);
  // Queues the blocks kept back once the hold is over, or at once with `all`.
  void ReleaseHeld(bool all);
  // On a writer thread: the gzip member of the block.
  void Compress(Block* block);
  // The block is ready to write (a gzip block whose member is empty is lost):
  // write what is next in order, then count the block finished.
  void Done(Block* block);
  // Writes every compressed block that is next in order.
  void WriteReady();

  std::ofstream file_;
  bool gzip_;
  FailureHandler onFailure_;
  std::shared_ptr<utils::ThreadPool> writers_;

  // The caller's side: the block being filled and when it took its first byte.
  Block* current_ = nullptr;
  std::chrono::steady_clock::time_point currentSince_;
  uint64_t nextSequence_ = 0;
  bool closed_ = false;

  std::mutex mutex_;  // guards what follows; never held while compressing or writing
  std::condition_variable allWritten_;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<Block*> free_;
  std::map<uint64_t, Block*> compressed_;  // waiting for their turn to be written
  uint64_t nextToWrite_ = 0;
  // Blocks handed on and not finished; once none is left every block handed
  // on has been written.
  std::size_t pending_ = 0;

  // Test hook (TIDEWATCH_TEST_HOLD_COMPRESSORS_MS): no block reaches the
  // writer threads before this time, unless the file is closing. The blocks
  // wait here, on the caller's side, not on a writer thread: the threads are
  // shared, and a held block must never keep one from another file's close.
  std::chrono::steady_clock::time_point holdUntil_;
  std::vector<Block*> held_;

  std::mutex writeMutex_;  // one writer at a time, so members land in order
  uint64_t wholeBytes_ = 0;  // under writeMutex_
};
