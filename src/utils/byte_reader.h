#pragma once
// The one bounded reader over received or recorded bytes. Every decoder (packet
// and message decoding, group and var-data walks, the raw dump and pcap readers,
// the FAST layer) reads through it, so no other code does pointer arithmetic on
// bytes that came from outside. Each read checks the remaining length once and
// throws std::runtime_error with the caller's fixed text when it does not fit.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace utils {

template <typename T>
inline T byteswapValue(T v) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  unsigned char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  for (std::size_t i = 0; i < sizeof(T) / 2; ++i) {
    unsigned char t = b[i];
    b[i] = b[sizeof(T) - 1 - i];
    b[sizeof(T) - 1 - i] = t;
  }
  std::memcpy(&v, b, sizeof(T));
  return v;
}

// Little- and big-endian loads from a position the caller has already checked.
template <typename T>
inline T loadLE(const std::uint8_t* p) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  T v;
  std::memcpy(&v, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
    v = byteswapValue(v);
  }
  return v;
}

template <typename T>
inline T loadBE(const std::uint8_t* p) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  T v;
  std::memcpy(&v, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::little && sizeof(T) > 1) {
    v = byteswapValue(v);
  }
  return v;
}

class ByteReader {
 public:
  ByteReader() noexcept = default;
  ByteReader(const void* data, std::size_t size) noexcept
      : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}

  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t position() const noexcept { return pos_; }
  std::size_t remaining() const noexcept { return size_ - pos_; }
  bool empty() const noexcept { return pos_ == size_; }
  bool has(std::size_t n) const noexcept { return n <= size_ - pos_; }
  // Whether [offset, offset + n) lies inside the whole buffer.
  bool fits(std::size_t offset, std::size_t n) const noexcept {
    return offset <= size_ && n <= size_ - offset;
  }

  // The next n bytes without moving; throws `error` when they are not there.
  const std::uint8_t* peek(std::size_t n, const char* error) const {
    if (!has(n)) throw std::runtime_error(error);
    return data_ + pos_;
  }
  // The next n bytes, moving past them.
  const std::uint8_t* take(std::size_t n, const char* error) {
    const std::uint8_t* p = peek(n, error);
    pos_ += n;
    return p;
  }
  void skip(std::size_t n, const char* error) { take(n, error); }
  // Moves to an absolute position inside the buffer.
  void seek(std::size_t pos, const char* error) {
    if (pos > size_) throw std::runtime_error(error);
    pos_ = pos;
  }
  // A reader over the next n bytes; this one moves past them.
  ByteReader sub(std::size_t n, const char* error) {
    return ByteReader(take(n, error), n);
  }
  // n bytes at an absolute offset, without moving.
  const std::uint8_t* at(std::size_t offset, std::size_t n, const char* error) const {
    if (!fits(offset, n)) throw std::runtime_error(error);
    return data_ + offset;
  }

  template <typename T>
  T readLE(const char* error) { return loadLE<T>(take(sizeof(T), error)); }
  template <typename T>
  T readBE(const char* error) { return loadBE<T>(take(sizeof(T), error)); }
  template <typename T>
  T peekLE(const char* error) const { return loadLE<T>(peek(sizeof(T), error)); }
  template <typename T>
  T loadLEAt(std::size_t offset, const char* error) const {
    return loadLE<T>(at(offset, sizeof(T), error));
  }
  std::uint8_t readByte(const char* error) { return *take(1, error); }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
};

}  // namespace utils
