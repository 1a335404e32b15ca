#include "message_handlers/msg_formatter.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "utils/cut_back.h"
#include "utils/open_for_writing.h"

namespace messages {


MsgFormatter::MsgFormatter(const std::string& file_name, std::stop_token stop)
    : out_(out_stream_), name_(file_name), ownsFile_(true) {
  if (utils::IsSpecialFile(file_name)) {
    const int fd = utils::OpenForWriting(file_name, stop);
    if (fd < 0) throw std::invalid_argument("Can't open file:" + file_name);
    pipe_ = std::make_unique<utils::PipeWriter>(fd);
    return;
  }
  out_stream_.open(file_name, std::ios::out | std::ios::trunc);
  if (!out_stream_.is_open()) throw std::invalid_argument("Can't open file:" + file_name);
}

MsgFormatter::MsgFormatter(std::ostream& out) : out_(out), name_("the output stream") {}

MsgFormatter::~MsgFormatter() { Close(); }

void MsgFormatter::format(fix_message_t&) {}
void MsgFormatter::format(receivers::MsgExDataBuffer&) {}
void MsgFormatter::format(const receivers::ExDataFields&) {}
void MsgFormatter::format(const QuickFAST::Messages::Message&) {}
void MsgFormatter::format(const quarn_pandrel_velta::SbeCoder::SbeDecodeResult&) {}
void MsgFormatter::format(const quarn_pandrel_velta::SbeCoder::SbeResult&) {}

utils::TextBuffer& MsgFormatter::BeginItem() {
  itemStart_ = pending_.size();
  return pending_;
}

void MsgFormatter::EndItem() {
  if (closingText_) return;  // Close is gathering the closing text
  if (Failed()) {
    Discard(pending_.size());
    pending_.clear();  // nothing more reaches a failed output
  } else if (flushEachItem_) {
    WritePending(true);
  } else if (pending_.size() >= kBlockSize) {
    if (writer_) {
      writer_->Hand(pending_);
    } else {
      WritePending(false);
    }
  }
}

void MsgFormatter::DropItem() { pending_.resize(itemStart_); }

void MsgFormatter::Write(std::string_view text) {
  BeginItem().append(text);
  EndItem();
}

void MsgFormatter::WritePending(bool flush) {
  if (Failed()) {
    Discard(pending_.size());
    pending_.clear();
    return;
  }
  if (writer_) {
    writer_->Hand(pending_);
    if (flush) writer_->WaitWritten();
    return;
  }
  if (pipe_) {
    WriteToPipe(pending_.view());
    pending_.clear();
    return;
  }
  errno = 0;
  {
    std::unique_lock<Log::Logger> lock;
    if (outputLock_ != nullptr) lock = std::unique_lock<Log::Logger>(*outputLock_);
    if (!pending_.empty()) out_.write(pending_.view().data(), static_cast<std::streamsize>(pending_.size()));
    if (flush) out_.flush();
  }
  // An owned file is always flushed here (a file of gathered items has a writer).
  if (flush && !out_.fail()) wholeBytes_ += pending_.size();
  pending_.clear();
  CheckStream();  // after the lock: its Error line may go to the same logger
}

void MsgFormatter::WriteBlock(std::string_view block) {
  if (Failed()) {
    Discard(block.size());
    return;
  }
  if (pipe_) {
    WriteToPipe(block);
    return;
  }
  errno = 0;
  out_.write(block.data(), static_cast<std::streamsize>(block.size()));
  out_.flush();
  if (!out_.fail()) wholeBytes_ += block.size();
  CheckStream();
}

void MsgFormatter::WriteToPipe(std::string_view bytes) {
  std::size_t written = 0;
  int error = 0;
  const utils::PipeWriter::Outcome outcome = pipe_->Write(bytes, written, error);
  wholeBytes_ += written;
  if (outcome == utils::PipeWriter::Outcome::Written) return;
  if (outcome == utils::PipeWriter::Outcome::GaveUp) {
    // Reported once, with the whole count, when the output is closed.
    gaveUp_ = true;
    failed_ = true;
    if (writeFailure_) writeFailure_->Set();
    Discard(bytes.size() - written);
    return;
  }
  ReportFailure(std::string(": ") + std::strerror(error));
}

void MsgFormatter::Discard(std::size_t bytes) {
  if (gaveUp_) notWritten_ += bytes;
}

void MsgFormatter::GiveUpAt(std::chrono::steady_clock::time_point deadline) {
  if (pipe_) pipe_->GiveUpAt(deadline);
}

void MsgFormatter::SetFlushEachItem(bool flush, std::size_t maxQueued) {
  if (closed_) return;
  if (flush) {
    if (!pending_.empty()) WritePending(true);
    writer_.reset();
  } else if (!writer_ && (out_stream_.is_open() || pipe_)) {
    pending_.reserve(2 * kBlockSize);  // the size every buffer of the writer has
    // Only an owned file: a borrowed stream may be shared with other writers.
    writer_ = std::make_unique<utils::BlockWriter>([this](std::string_view block) { WriteBlock(block); },
                                                   kBlockSize, maxQueued);
  }
  flushEachItem_ = flush;
}

void MsgFormatter::Handover() {
  if (closed_) return;
  if (writer_ && !Failed()) {
    writer_->Hand(pending_);
  } else {
    WritePending(true);
  }
}

void MsgFormatter::Flush() {
  if (!closed_) WritePending(true);
}

bool MsgFormatter::Close() {
  if (closed_) return !failed_;
  closed_ = true;
  // The closing text is kept aside as well: a write that fails before it is
  // written (also on the writer thread, meanwhile) still gets it after the cut.
  const std::size_t itemsEnd = pending_.size();
  closingText_ = true;
  Finish();
  closingText_ = false;
  const std::string closing(pending_.view().substr(itemsEnd));
  WritePending(true);
  writer_.reset();  // everything handed over is written by now
  if (out_stream_.is_open()) {
    errno = 0;
    out_stream_.close();
    CheckStream();
  }
  if (pipe_) {
    // Closed, not destroyed: a stop may still set its deadline meanwhile.
    pipe_->Close();  // the reader sees the end
    if (gaveUp_) {
      ReportFailure(": " + std::to_string(notWritten_.load()) +
                    " bytes not written, the reader did not take them by the end of the stop");
    }
    return !failed_;
  }
  if (failed_) RepairFailedFile(closing);
  return !failed_;
}

void MsgFormatter::RepairFailedFile(const std::string& closing) {
  // Only an owned file can be cut back; what reached it beyond the items
  // written whole is the start of one that did not fit.
  if (!ownsFile_) return;
  if (!utils::CutBack(name_, wholeBytes_) || wholeBytes_ == 0 || closing.empty()) return;
  // The disk may take the few closing bytes once the cut item is gone; if
  // not, the file still ends with a whole item.
  std::ofstream tail(name_, std::ios::out | std::ios::app);
  tail << closing;
}

void MsgFormatter::CheckStream() {
  if (Failed() || !out_.fail()) return;
  const int error = errno;
  ReportFailure(error != 0 ? std::string(": ") + std::strerror(error) : std::string());
}

void MsgFormatter::ReportFailure(const std::string& what) {
  failed_ = true;
  if (writeFailure_) writeFailure_->Set();
  const std::string line = "Can't write file: " + name_ + what;
  if (errorLogger_ != nullptr) {
    std::scoped_lock lock(*errorLogger_);
    *errorLogger_ << Log::Error << line << std::endl;
  } else {
    Log::ErrorLine(line);
  }
}

}  // namespace messages
