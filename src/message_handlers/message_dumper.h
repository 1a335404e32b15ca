#pragma once
// Records the raw datagrams of one connection: back to back, unchanged, plain
// (".dump") or as one gzip stream (".gz") whose content is exactly the plain
// form. In dump mode with receive time stamps each datagram arrives with its
// 8-byte preamble in front and is recorded with it.
//
// A raw dump has no record lengths: a reader finds the next record from the
// packet header's msg_size. So a datagram that is not framed as a packet (its
// length is not its msg_size, or it is shorter than the 16-byte header) is not
// recorded: it would make everything after it unreadable. Such datagrams are
// counted, and each run of them gets one Error line when it ends (at the next
// recorded datagram or when the dumper closes):
//   MessageDumper ERROR <file>: 3 datagrams not recorded, not framed as packets (the first: 1 bytes, msg_size none)

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "log/lock_logger.h"
#include "message_handlers/imessage_handler.h"
#include "utils/write_failure_flag.h"

class MessageCounter;

class MessageDumper : public IMessageHandler {
 public:
  // Creates (empties) dumpName + ".gz" or ".dump". A file that cannot be
  // created throws std::invalid_argument "Can't open file:" + the name.
  // `withPreamble`: each datagram arrives behind the receiver's 8-byte time
  // stamp, which the framing check steps over. A failed write is logged once
  // on `logger` and sets `writeFailure`.
  MessageDumper(const std::string& dumpName, std::shared_ptr<MessageCounter> msgCounter, bool isGzip,
                bool withPreamble, Log::Logger& logger, utils::WriteFailureFlagPtr writeFailure = nullptr);
  MessageDumper(const MessageDumper&) = delete;
  MessageDumper& operator=(const MessageDumper&) = delete;
  // Reports a run of unrecorded datagrams still open, flushes and closes the
  // compressor first, so the gzip trailer is written, then the file.
  ~MessageDumper() override;

  // Counts the datagram and writes its bytes when it is framed as a packet;
  // no framing of our own, no flush.
  void OnMessage(const char* data, size_t size) override;

  const std::string& FileName() const { return fileName_; }
  // Datagrams received but not recorded since the dumper was made.
  uint64_t NotRecorded() const { return notRecorded_; }

  static constexpr std::size_t kPreambleSize = 8;
  static constexpr std::size_t kPacketHeaderSize = 16;

 private:
  // The compressor's way into of_. Boost's stream buffer retries a short write
  // without end, so the sink always takes everything; a failure shows in of_'s
  // state, which OnMessage reports.
  struct FileSink {
    using char_type = char;
    using category = boost::iostreams::sink_tag;
    std::ofstream* file;
    std::streamsize write(const char* s, std::streamsize n) {
      file->write(s, n);
      return n;
    }
  };

  // A run of datagrams not recorded because they were not framed as packets.
  struct UnframedRun {
    uint64_t count = 0;
    std::size_t firstLength = 0;
    std::optional<uint16_t> firstMsgSize;
  };

  // Whether the packet (the datagram without its preamble) is exactly as long
  // as its header says; when not, opens or extends the run of such datagrams.
  bool Framed(const char* packet, std::size_t length);
  void EndUnframedRun();
  void ReportWriteFailure();

  bool isGzip_;
  std::size_t preambleSize_;
  std::ofstream of_;
  boost::iostreams::gzip_compressor compressor_;
  boost::iostreams::filtering_ostream filteringOut_;
  std::shared_ptr<MessageCounter> msgCounter_;
  std::string fileName_;
  Log::Logger& logger_;
  UnframedRun unframed_;
  uint64_t notRecorded_ = 0;
  utils::WriteFailureFlagPtr writeFailure_;
  // A failing stream stays failed; say so once.
  bool writeFailureLogged_ = false;
};
