#pragma once
// The output of everything printed about decoded traffic: an owned text file or
// a borrowed stream, and one virtual `format` per kind of input, each doing
// nothing here. A failing write is reported once (an Error line naming the
// output) and remembered, so a run can end with a failure status instead of
// reporting success over a cut file.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <list>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "log/lock_logger.h"
#include "receivers/ex_data_fields.h"
#include "receivers/msg_exdata_buffer.h"
#include "recovery/fix_tags.h"
#include "sbe/sbe_coder.h"
#include "utils/block_writer.h"
#include "utils/pipe_writer.h"
#include "utils/text_buffer.h"
#include "utils/write_failure_flag.h"

namespace QuickFAST::Messages {
class Message;
}

namespace messages {

// One FIX message as (tag, value) pairs in wire order.
using ::fix_message_t;

class MsgFormatter {
 public:
  // Opens (truncating) `file_name` as text; std::invalid_argument
  // "Can't open file:" + name when it cannot. A name that is a FIFO (or a
  // device) is waited for as a log FIFO is: until a reader comes, or until a
  // stop requested on `stop` throws StopRequested; it is then written through
  // a utils::PipeWriter, so that a reader that does not read cannot hold a
  // stop up (GiveUpAt).
  explicit MsgFormatter(const std::string& file_name, std::stop_token stop = {});
  explicit MsgFormatter(std::ostream& out);
  MsgFormatter(const MsgFormatter&) = delete;
  MsgFormatter& operator=(const MsgFormatter&) = delete;
  virtual ~MsgFormatter();

  virtual void format(fix_message_t& message);
  virtual void format(receivers::MsgExDataBuffer& buffer);
  // The same for the fixed extra fields of a VELTA packet, without a
  // container per packet.
  virtual void format(const receivers::ExDataFields& fields);
  virtual void format(const QuickFAST::Messages::Message& message);
  virtual void format(const quarn_pandrel_velta::SbeCoder::SbeDecodeResult& package);
  virtual void format(const quarn_pandrel_velta::SbeCoder::SbeResult& package);

  // Where the one Error line of a failed write goes; standard error without it.
  void SetErrorLogger(Log::Logger* logger) { errorLogger_ = logger; }
  // Set as well when a write fails, so the run ends with a failure status.
  void SetWriteFailureFlag(utils::WriteFailureFlagPtr flag) { writeFailure_ = std::move(flag); }
  // The lock of a stream other writers share (standard output's logger): each
  // write goes under it, so it never lands inside another writer's line.
  void SetOutputLock(Log::Logger* lock) { outputLock_ = lock; }
  // Flush after every item (a line is in the file once printed), or gather
  // items and write them in large blocks (live output handed over after each
  // burst, a recorded file decoded at speed). Gathered output of an owned
  // file is written by a writer thread of the formatter's own, so the thread
  // that formats does not wait for the file system unless the writer falls
  // `maxQueued` bytes behind.
  void SetFlushEachItem(bool flush, std::size_t maxQueued = kMaxQueued);
  // Passes what was gathered on to be written: to the writer thread without
  // waiting, or straight to the file when there is none.
  void Handover();
  // Writes what was gathered and flushes it to the file before it returns.
  void Flush();
  // Writes the closing text, flushes and closes an owned file; true when all
  // output reached it. Further calls only repeat the answer. An owned file
  // whose write failed (a full disk, the file-size limit) is cut back to its
  // last item written whole and gets its closing text after it when the disk
  // takes it, so it stays valid (a closed JSON array) rather than end inside
  // an item.
  bool Close();
  // A stop: what a FIFO (or device) output has not taken by `deadline` is
  // given up, and Close reports in one Error line how many bytes were not
  // written (a failed write, so the run fails). Any thread; nothing for a
  // regular file or a stream.
  void GiveUpAt(std::chrono::steady_clock::time_point deadline);
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }

  // Gathered items are written in blocks of this size; kMaxQueued bytes of
  // blocks may wait for a busy writer thread before the formatting thread
  // waits. That absorbs the writer's stalls (the kernel throttling a
  // writer of dirty pages now and then) during a burst of 500,000 packets/s.
  // Every buffer has room for two blocks, so a formatter holds at most
  // 2 * (kMaxQueued + 2 * kBlockSize) bytes, about 129 MiB, and only while
  // its writer is that far behind. A recorded file's decode loses nothing by
  // waiting and queues kMaxQueuedOffline (at most about 33 MiB).
  static constexpr std::size_t kBlockSize = 256 * 1024;
  static constexpr std::size_t kMaxQueued = 64 * 1024 * 1024;
  static constexpr std::size_t kMaxQueuedOffline = 16 * 1024 * 1024;
  const std::string& Name() const { return name_; }

 protected:
  // An item's text is appended to the buffer BeginItem returns and then
  // either kept (EndItem) or taken back whole (DropItem). Kept text is written
  // and flushed at once, or gathered into large blocks.
  utils::TextBuffer& BeginItem();
  void EndItem();
  void DropItem();
  // One whole item.
  void Write(std::string_view text);
  // The text a format ends its output with, written by Close.
  virtual void Finish() {}

  std::ostream& out_;
  std::ofstream out_stream_;

 private:
  void CheckStream();
  // One Error line about the output, and the run fails.
  void ReportFailure(const std::string& what);
  void WritePending(bool flush);
  // Writes to the FIFO or device output.
  void WriteToPipe(std::string_view bytes);
  // Output dropped after the write failed or gave up; counted once given up.
  void Discard(std::size_t bytes);
  // Writes one block and flushes it (the writer thread's work).
  void WriteBlock(std::string_view block);
  // After a failed write: cuts an owned file back to wholeBytes_ and appends
  // `closing`.
  void RepairFailedFile(const std::string& closing);

  std::string name_;
  Log::Logger* errorLogger_ = nullptr;
  utils::WriteFailureFlagPtr writeFailure_;
  Log::Logger* outputLock_ = nullptr;
  bool flushEachItem_ = true;
  utils::TextBuffer pending_;  // kept text not written yet
  size_t itemStart_ = 0;       // where the item being built begins in pending_
  std::atomic<bool> failed_ = false;  // also set on the writer thread
  bool ownsFile_ = false;
  // Bytes of whole items that reached an owned file; the writer thread's
  // while it runs, read once it has ended.
  uint64_t wholeBytes_ = 0;
  bool closingText_ = false;  // Close is gathering the closing text
  bool closed_ = false;
  std::unique_ptr<utils::PipeWriter> pipe_;  // an owned FIFO or device instead of out_stream_
  std::atomic<bool> gaveUp_ = false;          // the pipe's reader did not take it in time
  std::atomic<uint64_t> notWritten_ = 0;      // bytes dropped since
  std::unique_ptr<utils::BlockWriter> writer_;  // gathered output of an owned file
};

}  // namespace messages
