#include "message_handlers/msg_formatter.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace messages {

namespace {
// Large writes when items are not flushed one by one: a recorded file is
// decoded at hundreds of MB/s.
constexpr std::size_t kFileBuffer = 64 * 1024;
}  // namespace

MsgFormatter::MsgFormatter(const std::string& file_name)
    : fileBuffer_(new char[kFileBuffer]), out_(out_stream_), name_(file_name) {
  // A file buffer takes effect only when set before the file is opened.
  out_stream_.rdbuf()->pubsetbuf(fileBuffer_.get(), static_cast<std::streamsize>(kFileBuffer));
  out_stream_.open(file_name, std::ios::out | std::ios::trunc);
  if (!out_stream_.is_open()) throw std::invalid_argument("Can't open file:" + file_name);
}

MsgFormatter::MsgFormatter(std::ostream& out) : out_(out), name_("the output stream") {}

MsgFormatter::~MsgFormatter() { Close(); }

void MsgFormatter::format(fix_message_t&) {}
void MsgFormatter::format(receivers::MsgExDataBuffer&) {}
void MsgFormatter::format(const QuickFAST::Messages::Message&) {}
void MsgFormatter::format(const quarn_pandrel_velta::SbeCoder::SbeDecodeResult&) {}
void MsgFormatter::format(const quarn_pandrel_velta::SbeCoder::SbeResult&) {}

void MsgFormatter::Write(std::string_view text, bool item) {
  if (failed_) return;
  errno = 0;
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (item && flushEachItem_) out_.flush();
  CheckStream();
}

bool MsgFormatter::Close() {
  if (closed_) return !failed_;
  closed_ = true;
  Finish();
  if (!failed_) {
    errno = 0;
    out_.flush();
    CheckStream();
  }
  if (out_stream_.is_open()) {
    errno = 0;
    out_stream_.close();
    CheckStream();
  }
  return !failed_;
}

void MsgFormatter::CheckStream() {
  if (failed_ || !out_.fail()) return;
  failed_ = true;
  const int error = errno;
  std::string line = "Can't write file: " + name_;
  if (error != 0) line += std::string(": ") + std::strerror(error);
  if (errorLogger_ != nullptr) {
    std::scoped_lock lock(*errorLogger_);
    *errorLogger_ << Log::Error << line << std::endl;
  } else {
    std::cerr << line << std::endl;
  }
}

}  // namespace messages
