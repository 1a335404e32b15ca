#pragma once
// An append-only character buffer for building output text (one decoded packet,
// one log line) without iostreams: numbers through std::to_chars, doubles in the
// "%g" form, and the one JSON string escaping routine of the program.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace utils {

class TextBuffer {
 public:
  TextBuffer() { text_.reserve(512); }

  std::string_view view() const noexcept { return text_; }
  const std::string& str() const noexcept { return text_; }
  std::size_t size() const noexcept { return text_.size(); }
  bool empty() const noexcept { return text_.empty(); }
  void clear() noexcept { text_.clear(); }
  void resize(std::size_t n) { text_.resize(n); }

  TextBuffer& append(std::string_view s) {
    text_.append(s);
    return *this;
  }
  TextBuffer& append(char c) {
    text_.push_back(c);
    return *this;
  }

  // Integers in decimal, signed or unsigned as their type says.
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  TextBuffer& appendInt(T value) {
    char tmp[24];
    auto res = std::to_chars(tmp, tmp + sizeof tmp, value);
    text_.append(tmp, static_cast<std::size_t>(res.ptr - tmp));
    return *this;
  }
  // Lower-case hexadecimal without leading zeros.
  TextBuffer& appendHex(std::uint64_t value);

  // A double as printf's "%g" writes it (6 significant digits). A value that is
  // not finite is written as a quoted string ("nan", "-nan", "inf", "-inf") so
  // that the text stays valid JSON.
  TextBuffer& appendDouble(double value);

  // What JSON escaping does with the bytes 0x80-0xFF.
  enum class HighBytes {
    kPass,  // unchanged: the VELTA texts, printed as the exchange sent them
    kUtf8,  // valid UTF-8 sequences unchanged, each byte of an invalid one as \u00XX
    kHex,   // each as \u00XX: byte vectors, which are no text
  };

  // `"` + escaped bytes + `"`.
  TextBuffer& appendQuoted(std::string_view bytes, HighBytes high = HighBytes::kPass) {
    text_.push_back('"');
    appendEscaped(bytes, high);
    text_.push_back('"');
    return *this;
  }
  // JSON escaping of raw bytes: quote, backslash and the control characters
  // 0x00-0x1F are escaped (\b \f \n \r \t, else \u00XX); 0x7F passes
  // unchanged, and 0x80-0xFF as `high` says.
  TextBuffer& appendEscaped(std::string_view bytes, HighBytes high = HighBytes::kPass);

 private:
  std::string text_;
};

// The escaped form of bytes as a string (without quotes).
std::string jsonEscape(std::string_view bytes);

}  // namespace utils
