/*
 * Hands an istream to a streaming assembler on the calling thread: start sizes a ring of buffers,
 * and run decodes through a source whose getBuffer reads one piece per call until stop's flag or
 * the end of the input.
 */
#include "fast/communication/raw_file_receiver.h"

namespace QuickFAST {
namespace Communication {

RawFileReceiver::RawFileReceiver(std::istream& stream) : stream_(stream) {}

bool RawFileReceiver::start(Codecs::StreamingAssembler& assembler, std::size_t bufferSize, std::size_t bufferCount) {
  if (!stream_.good()) return false;
  assembler_ = &assembler;
  buffers_.assign(bufferCount == 0 ? 1 : bufferCount, std::vector<unsigned char>(bufferSize == 0 ? 1 : bufferSize));
  nextBuffer_ = 0;
  ended_ = false;
  assembler.consumer().decodingStarted();
  return true;
}

void RawFileReceiver::run() {
  if (assembler_ == nullptr) return;
  StreamSource source(*this);
  assembler_->decodeSource(source);
}

void RawFileReceiver::stop() {
  stopping_ = true;
  if (assembler_ != nullptr) assembler_->consumer().decodingStopped();
}

bool RawFileReceiver::StreamSource::getBuffer(const unsigned char*& buffer, std::size_t& size) {
  RawFileReceiver& r = owner_;
  if (r.ended_ || r.stopping_ || !r.stream_.good()) return false;
  std::vector<unsigned char>& piece = r.buffers_[r.nextBuffer_];
  // With two or more buffers, the next read never overwrites the piece just handed out.
  r.nextBuffer_ = (r.nextBuffer_ + 1) % r.buffers_.size();
  r.stream_.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
  std::streamsize got = r.stream_.gcount();
  // A short last read still returns its bytes; the stream is then not good, so the next call stops
  // at the check above: 1000 bytes with 1400-byte buffers give one piece.
  if (got <= 0) {
    r.ended_ = true;
    return false;
  }
  buffer = piece.data();
  size = static_cast<std::size_t>(got);
  return true;
}

}  // namespace Communication
}  // namespace QuickFAST
