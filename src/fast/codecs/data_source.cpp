/*
 * Moves the decoder from buffer to buffer: nextBuffer keeps the consumed count and skips empty
 * buffers, and getBytes copies across buffer ends.
 */
#include "fast/codecs/data_source.h"

namespace QuickFAST {
namespace Codecs {

bool DataSource::nextBuffer() {
  // Added before the reader is replaced, so consumed() runs on without a jump.
  consumedBefore_ += current_.position();
  current_ = utils::ByteReader();
  const unsigned char* buffer = nullptr;
  std::size_t size = 0;
  do {
    if (!getBuffer(buffer, size)) {
      current_ = utils::ByteReader();
      return false;
    }
  } while (size == 0 || buffer == nullptr);
  current_ = utils::ByteReader(buffer, size);
  return true;
}

std::size_t DataSource::getBytes(std::size_t count, std::string& out) {
  std::size_t got = 0;
  while (got < count) {
    if (current_.empty() && !nextBuffer()) break;
    // For example, with 3 bytes left and 5 wanted, it copies 3, then fetches the next buffer.
    std::size_t n = current_.remaining() < count - got ? current_.remaining() : count - got;
    const std::uint8_t* p = current_.take(n, "data source read past its buffer");
    out.append(reinterpret_cast<const char*>(p), n);
    got += n;
  }
  return got;
}

}  // namespace Codecs
}  // namespace QuickFAST
