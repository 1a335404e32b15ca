#pragma once
// Where the decoder takes its bytes from: a run of buffers that a subclass
// hands out one after the other (a datagram, a file read, a piece of a
// stream). Bytes are read through the bounded reader; the decoder never sees
// a pointer into the buffer.

#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/byte_reader.h"

namespace QuickFAST {
namespace Codecs {

class DataSource {
 public:
  virtual ~DataSource() = default;

  // The next byte, asking for the next buffer when this one is used up;
  // false when there is no more data.
  bool getByte(unsigned char& byte) {
    // The same test as the reader's own, so the compiler makes one of the two.
    if (current_.has(1)) [[likely]] {
      byte = current_.readByte("data source read past its buffer");
      return true;
    }
    if (!nextBuffer()) return false;
    byte = current_.readByte("data source read past its buffer");
    return true;
  }
  // The next eight bytes as one word, the first byte lowest, when the
  // current buffer holds them (the decoder's quick road for short integers);
  // nothing moves.
  bool peekWord(std::uint64_t& word) const {
    if (!current_.has(8)) return false;
    word = utils::loadLE<std::uint64_t>(current_.peek(8, "data source read past its buffer"));
    return true;
  }
  // Moves past `count` bytes of the current buffer (ones peekWord showed).
  void skip(std::size_t count) { current_.take(count, "data source read past its buffer"); }
  // Appends up to `count` bytes to `out`; returns how many were there.
  std::size_t getBytes(std::size_t count, std::string& out);
  // Whether another byte can be read (may fetch the next buffer).
  bool bytesAvailable() { return !current_.empty() || nextBuffer(); }
  // Bytes handed out so far.
  std::size_t consumed() const noexcept { return consumedBefore_ + current_.position(); }

 protected:
  // Supplies the next buffer; false when the data has ended. The buffer must
  // stay valid until the next call. Empty buffers are skipped.
  virtual bool getBuffer(const unsigned char*& buffer, std::size_t& size) = 0;
  // Drops what is left of the current buffer (the next read fetches anew).
  void discardBuffer() noexcept {
    consumedBefore_ += current_.position();
    current_ = utils::ByteReader();
  }

 private:
  bool nextBuffer();

  utils::ByteReader current_;
  std::size_t consumedBefore_ = 0;  // bytes handed out of earlier buffers
};

// A data source over one buffer held by the caller (a datagram, a test vector).
class BufferDataSource : public DataSource {
 public:
  BufferDataSource(const void* data, std::size_t size) noexcept
      : data_(static_cast<const unsigned char*>(data)), size_(size) {}

 protected:
  bool getBuffer(const unsigned char*& buffer, std::size_t& size) override {
    if (handed_) return false;
    handed_ = true;
    buffer = data_;
    size = size_;
    return true;
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  bool handed_ = false;
};

}  // namespace Codecs
}  // namespace QuickFAST
