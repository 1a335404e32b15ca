#pragma once
// Records the raw datagrams of one connection: back to back, unchanged, plain
// (".dump") or gzip-compressed (".gz", a run of gzip members whose content is
// exactly the plain form). In dump mode with receive time stamps each datagram
// arrives with its 8-byte preamble in front and is recorded with it.
//
// Neither the disk nor compression is touched on the network thread: the
// datagrams are copied into blocks that writer threads write, compressed or
// not (see DumpBlockWriter). When the writers fall so far behind that no block
// is free, datagrams are not recorded rather than hold the network thread up.
// A block that has waited a second is handed on by the receiver's timer, so
// every datagram is in the file within about two seconds even on a quiet
// connection. The receiver counts the datagrams.
//
// A raw dump has no record lengths: a reader finds the next record from the
// packet header's msg_size. So a datagram that is not framed as a packet (its
// length is not its msg_size, or it is shorter than the 16-byte header) is not
// recorded: it would make everything after it unreadable.
//
// Datagrams not recorded are counted, and each run of them (of one cause)
// gets one Error line when it ends, at the next recorded datagram or when the
// dumper closes:
//   MessageDumper ERROR <file>: 3 datagrams not recorded, not framed as packets (the first: 1 bytes, msg_size none)
//   MessageDumper ERROR <file>: 1200 datagrams not recorded, the gzip compressors fell behind
// (a plain dump: "..., the disk writes fell behind").

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "log/lock_logger.h"
#include "message_handlers/imessage_handler.h"
#include "utils/write_failure_flag.h"

class DumpBlockWriter;

class MessageDumper : public IMessageHandler {
 public:
  // Creates (empties) dumpName + ".gz" or ".dump". A file that cannot be
  // created throws std::invalid_argument "Can't open file:" + the name.
  // `withPreamble`: each datagram arrives behind the receiver's 8-byte time
  // stamp, which the framing check steps over. A failed write (also one on a
  // compressor thread) is logged once on `logger` and sets `writeFailure`.
  MessageDumper(const std::string& dumpName, bool isGzip, bool withPreamble, Log::Logger& logger,
                utils::WriteFailureFlagPtr writeFailure = nullptr);
  MessageDumper(const MessageDumper&) = delete;
  MessageDumper& operator=(const MessageDumper&) = delete;
  // Close().
  ~MessageDumper() override;

  // Records the datagram's bytes when it is framed as a packet; no framing of
  // our own, no flush.
  void OnMessage(const char* data, size_t size) override;
  // A block that has waited a second goes to be written.
  void OnTimer() override;
  // Ends an open run of unrecorded datagrams with its line, then writes out
  // everything held (waits until every block is written, compressed for
  // gzip) and closes the file. Later datagrams are ignored.
  void Close() override;

  const std::string& FileName() const { return fileName_; }
  // Datagrams received but not recorded since the dumper was made.
  uint64_t NotRecorded() const { return notRecorded_; }

  static constexpr std::size_t kPreambleSize = 8;
  static constexpr std::size_t kPacketHeaderSize = 16;

 private:
  enum class Cause { None, Unframed, Backlog };

  // Why the datagrams of the current run were not recorded, how many, and
  // what the first one looked like.
  struct NotRecordedRun {
    Cause cause = Cause::None;
    uint64_t count = 0;
    std::size_t firstLength = 0;
    std::optional<uint16_t> firstMsgSize;
  };

  // Whether the packet (the datagram without its preamble) is exactly as long
  // as its header says.
  static bool Framed(const char* packet, std::size_t length, std::optional<uint16_t>& msgSize);
  void NotRecorded(Cause cause, std::size_t length, std::optional<uint16_t> msgSize);
  void EndNotRecordedRun();
  // Safe from any thread; logs once.
  void ReportWriteFailure();

  bool isGzip_;
  std::size_t preambleSize_;
  std::string fileName_;
  Log::Logger& logger_;
  std::unique_ptr<DumpBlockWriter> writer_;
  NotRecordedRun run_;
  uint64_t notRecorded_ = 0;
  utils::WriteFailureFlagPtr writeFailure_;
  bool closed_ = false;
  // A failing stream stays failed; say so once.
  std::atomic<bool> writeFailureLogged_{false};
};
