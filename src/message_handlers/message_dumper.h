#pragma once
// Records the raw datagrams of one connection: back to back, unchanged, plain
// (".dump") or as one gzip stream (".gz") whose content is exactly the plain
// form. In dump mode with receive time stamps each datagram arrives with its
// 8-byte preamble in front and is recorded with it.

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <fstream>
#include <memory>
#include <string>

#include "log/lock_logger.h"
#include "message_handlers/imessage_handler.h"

class MessageCounter;

class MessageDumper : public IMessageHandler {
 public:
  // Creates (empties) dumpName + ".gz" or ".dump". A file that cannot be
  // created throws std::invalid_argument "Can't open file:" + the name.
  MessageDumper(const std::string& dumpName, std::shared_ptr<MessageCounter> msgCounter, bool isGzip,
                Log::Logger& logger);
  MessageDumper(const MessageDumper&) = delete;
  MessageDumper& operator=(const MessageDumper&) = delete;
  // Flushes and closes the compressor first, so the gzip trailer is written,
  // then the file.
  ~MessageDumper() override;

  // Counts the datagram and writes its bytes; no framing, no flush.
  void OnMessage(const char* data, size_t size) override;

  const std::string& FileName() const { return fileName_; }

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

  void ReportWriteFailure();

  bool isGzip_;
  std::ofstream of_;
  boost::iostreams::gzip_compressor compressor_;
  boost::iostreams::filtering_ostream filteringOut_;
  std::shared_ptr<MessageCounter> msgCounter_;
  std::string fileName_;
  Log::Logger& logger_;
  // A failing stream stays failed; say so once.
  bool writeFailureLogged_ = false;
};
