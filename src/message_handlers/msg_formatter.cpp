#include "message_handlers/msg_formatter.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace messages {

namespace {
// Items gathered into one write when they are not flushed one by one: a
// recorded file is decoded at hundreds of MB/s, and the file stream writes
// every piece above 1 KiB with a system call of its own.
constexpr std::size_t kBlockSize = 256 * 1024;
}  // namespace

MsgFormatter::MsgFormatter(const std::string& file_name) : out_(out_stream_), name_(file_name) {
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
  if (!flushEachItem_) {
    block_.append(text);
    if (block_.size() >= kBlockSize) WriteBlock();
    return;
  }
  errno = 0;
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (item) out_.flush();
  CheckStream();
}

void MsgFormatter::WriteBlock() {
  if (block_.empty()) return;
  errno = 0;
  out_.write(block_.data(), static_cast<std::streamsize>(block_.size()));
  block_.clear();
  CheckStream();
}

void MsgFormatter::SetFlushEachItem(bool flush) {
  if (flush) WriteBlock();
  flushEachItem_ = flush;
}

bool MsgFormatter::Close() {
  if (closed_) return !failed_;
  closed_ = true;
  Finish();
  if (!failed_) {
    WriteBlock();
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
