#pragma once
// The one writer of output text (a decoded packet, a log line): a growable
// character buffer written through a raw pointer. Numbers go out two digits at
// a time, doubles in the "%g" form, and bytes through the program's one JSON
// string escaping routine.
//
// Two ways to write:
//  - append*: checked; each makes room for what it writes;
//  - put*: unchecked; the caller made room first with reserve(n) for the
//    most the puts that follow can write (a generated printer reserves once
//    per message). Constant pieces (`put` of a string literal) are copied at
//    a size known when compiling.
// Debug builds check every unchecked write against the reserved room.

#include <cassert>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace utils {

// The most characters writeDecimal and writeDouble produce for one value.
inline constexpr std::size_t kMaxIntChars = 20;     // -9223372036854775808, 18446744073709551615
inline constexpr std::size_t kMaxDoubleChars = 16;  // -1.79769e+308 and "-nan" with its quotes

// Writes `value` in decimal at `to` and returns the end; at most
// kMaxIntChars characters (21 for a signed value would never occur: the
// sign replaces a digit the unsigned maximum has).
char* writeDecimal(char* to, std::uint64_t value) noexcept;
char* writeDecimal(char* to, std::int64_t value) noexcept;

class TextBuffer {
 public:
  TextBuffer() { grow(512); }
  // A moved-from buffer has no memory until its next checked write or reserve.
  TextBuffer(TextBuffer&& other) noexcept { swap(other); }
  TextBuffer& operator=(TextBuffer&& other) noexcept {
    swap(other);
    return *this;
  }
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  std::string_view view() const noexcept { return {begin_.get(), size()}; }
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return begin_.get(); }
  std::size_t size() const noexcept { return static_cast<std::size_t>(pos_ - begin_.get()); }
  std::size_t capacity() const noexcept { return static_cast<std::size_t>(end_ - begin_.get()); }
  bool empty() const noexcept { return pos_ == begin_.get(); }
  void clear() noexcept { pos_ = begin_.get(); }
  // Keeps the first n characters (n at most size()).
  void resize(std::size_t n) noexcept {
    assert(n <= size());
    pos_ = begin_.get() + n;
  }
  void swap(TextBuffer& other) noexcept {
    begin_.swap(other.begin_);
    std::swap(pos_, other.pos_);
    std::swap(end_, other.end_);
  }

  // Debug builds check that n characters of room are there.
  void assertRoom([[maybe_unused]] std::size_t n) const noexcept {
    assert(static_cast<std::size_t>(end_ - pos_) >= n && "TextBuffer: write beyond the reserved room");
  }

  // Makes room for n more characters.
  void reserve(std::size_t n) {
    if (static_cast<std::size_t>(end_ - pos_) < n) grow(n);
  }

  // --- Unchecked writes, inside room made by reserve ---

  // A string literal, copied at its fixed size.
  template <std::size_t N>
  TextBuffer& put(const char (&literal)[N]) noexcept {
    assertRoom(N - 1);
    std::memcpy(pos_, literal, N - 1);
    pos_ += N - 1;
    return *this;
  }
  TextBuffer& put(std::string_view s) noexcept {
    if (s.empty()) return *this;  // also on a moved-from buffer, which has no memory
    assertRoom(s.size());
    std::memcpy(pos_, s.data(), s.size());
    pos_ += s.size();
    return *this;
  }
  TextBuffer& put(char c) noexcept {
    assertRoom(1);
    *pos_++ = c;
    return *this;
  }
  // Integers in decimal, signed or unsigned as their type says.
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  TextBuffer& putInt(T value) noexcept {
    assertRoom(kMaxIntChars);
    if constexpr (std::is_signed_v<T>) {
      pos_ = writeDecimal(pos_, static_cast<std::int64_t>(value));
    } else {
      pos_ = writeDecimal(pos_, static_cast<std::uint64_t>(value));
    }
    return *this;
  }
  // A double as printf's "%g" writes it (6 significant digits). A value that
  // is not finite is written as a quoted string ("nan", "-nan", "inf",
  // "-inf") so that the text stays valid JSON.
  TextBuffer& putDouble(double value) noexcept;
  // Copies `width` bytes from `from` (which must have them) but advances by
  // `length` only: a short piece taken from a fixed-size table slot.
  TextBuffer& putSlot(const char* from, std::size_t width, std::size_t length) noexcept {
    assertRoom(width);
    std::memcpy(pos_, from, width);
    pos_ += length;
    return *this;
  }
  // A table slot with a `text` array and a `length`.
  template <typename Slot>
  TextBuffer& putSlot(const Slot& slot) noexcept {
    return putSlot(slot.text, sizeof slot.text, slot.length);
  }
  // Where the next character goes; for writers that fill the room themselves
  // and then `advance` past what they wrote.
  char* cursor() noexcept { return pos_; }
  void advance(std::size_t n) noexcept {
    assertRoom(n);
    pos_ += n;
  }

  // --- Checked writes ---

  TextBuffer& append(std::string_view s) {
    reserve(s.size());
    return put(s);
  }
  TextBuffer& append(char c) {
    reserve(1);
    return put(c);
  }
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  TextBuffer& appendInt(T value) {
    reserve(kMaxIntChars);
    return putInt(value);
  }
  // Lower-case hexadecimal without leading zeros.
  TextBuffer& appendHex(std::uint64_t value);
  TextBuffer& appendDouble(double value) {
    reserve(kMaxDoubleChars);
    return putDouble(value);
  }

  // What JSON escaping does with the bytes 0x80-0xFF.
  enum class HighBytes {
    kPass,  // unchanged: the VELTA texts, printed as the exchange sent them
    kUtf8,  // valid UTF-8 sequences unchanged, each byte of an invalid one as \u00XX
    kHex,   // each as \u00XX: byte vectors, which are no text
  };

  // `"` + escaped bytes + `"`.
  TextBuffer& appendQuoted(std::string_view bytes, HighBytes high = HighBytes::kPass) {
    reserve(bytes.size() * 6 + 2);
    return putQuoted(bytes, high);
  }
  // JSON escaping of raw bytes: quote, backslash and the control characters
  // 0x00-0x1F are escaped (\b \f \n \r \t, else \u00XX); 0x7F passes
  // unchanged, and 0x80-0xFF as `high` says. Clean runs are copied whole.
  TextBuffer& appendEscaped(std::string_view bytes, HighBytes high = HighBytes::kPass) {
    reserve(bytes.size() * 6);
    return putEscaped(bytes, high);
  }
  // The same, unchecked: needs room for 6 characters per byte (and 2 more
  // for the quotes).
  TextBuffer& putEscaped(std::string_view bytes, HighBytes high = HighBytes::kPass) noexcept;
  TextBuffer& putQuoted(std::string_view bytes, HighBytes high = HighBytes::kPass) noexcept {
    put('"');
    putEscaped(bytes, high);
    return put('"');
  }

 private:
  void grow(std::size_t n);

  std::unique_ptr<char[]> begin_;
  char* pos_ = nullptr;
  char* end_ = nullptr;
};

// The escaped form of bytes as a string (without quotes).
std::string jsonEscape(std::string_view bytes);

}  // namespace utils
