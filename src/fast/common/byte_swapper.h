#pragma once
// Swaps the byte order of header fields when a file was written on a machine of
// the other byte order; a no-op otherwise. Set once from a magic number.

#include <cstdint>

#include "utils/byte_reader.h"

namespace QuickFAST {

class ByteSwapper {
 public:
  explicit ByteSwapper(bool swap = false) noexcept : swap_(swap) {}
  void setSwap(bool swap) noexcept { swap_ = swap; }
  bool swapping() const noexcept { return swap_; }

  std::uint16_t operator()(std::uint16_t v) const noexcept { return swap_ ? utils::byteswapValue(v) : v; }
  std::int16_t operator()(std::int16_t v) const noexcept { return swap_ ? utils::byteswapValue(v) : v; }
  std::uint32_t operator()(std::uint32_t v) const noexcept { return swap_ ? utils::byteswapValue(v) : v; }
  std::int32_t operator()(std::int32_t v) const noexcept { return swap_ ? utils::byteswapValue(v) : v; }
  std::uint64_t operator()(std::uint64_t v) const noexcept { return swap_ ? utils::byteswapValue(v) : v; }
  std::int64_t operator()(std::int64_t v) const noexcept { return swap_ ? utils::byteswapValue(v) : v; }

 private:
  bool swap_;
};

}  // namespace QuickFAST
