#pragma once
// The extra fields a decoder leaves for the formatter to print ahead of the
// next packet ("ts", "ts_diff", addresses and ports), in print order. Used by
// one thread at a time, so no lock.

#include <concepts>
#include <cstdint>
#include <deque>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace receivers {

class MsgExDataBuffer {
 public:
  // A signed number is kept apart so that it prints with its sign (a time
  // difference may be negative).
  using value_t = std::variant<uint64_t, std::string, int64_t>;
  using exdata_t = std::pair<std::string, value_t>;

  template <std::integral T>
  void push_front(const std::string& key, T value) {
    buffer_.emplace_front(key, Number(value));
  }
  void push_front(const std::string& key, const std::string& value) { buffer_.emplace_front(key, value_t(value)); }
  template <std::integral T>
  void push_back(const std::string& key, T value) {
    buffer_.emplace_back(key, Number(value));
  }
  void push_back(const std::string& key, const std::string& value) { buffer_.emplace_back(key, value_t(value)); }
  void pop_front() { buffer_.pop_front(); }
  void clear() { buffer_.clear(); }
  const exdata_t& top() const { return buffer_.front(); }
  size_t size() const { return buffer_.size(); }
  bool empty() const { return buffer_.empty(); }

 private:
  template <std::integral T>
  static value_t Number(T value) {
    if constexpr (std::is_signed_v<T>) {
      return value_t(static_cast<int64_t>(value));
    } else {
      return value_t(static_cast<uint64_t>(value));
    }
  }

  std::deque<exdata_t> buffer_;
};

}  // namespace receivers
