/*
 * Prints a decimal held as mantissa and exponent as plain text, and converts it to a double.
 */
#include "fast/messages/decimal.h"

#include <charconv>
#include <cmath>

namespace QuickFAST {

// Appends to out without clearing it first.
void Decimal::toString(std::string& out) const {
  char digits[24];
  // The magnitude as unsigned, so the smallest mantissa has a text too.
  std::uint64_t magnitude = mantissa_ < 0 ? 0 - static_cast<std::uint64_t>(mantissa_)
                                          : static_cast<std::uint64_t>(mantissa_);
  // The magnitude has at most 20 digits, which fit in the 24-byte buffer.
  char* end = std::to_chars(digits, digits + sizeof(digits), magnitude).ptr;
  std::size_t count = static_cast<std::size_t>(end - digits);
  if (mantissa_ < 0) out.push_back('-');
  if (exponent_ >= 0) {
    out.append(digits, count);
    // Zeros stand for a positive exponent, except on a zero mantissa: (0, 3) prints "0".
    if (magnitude != 0) out.append(static_cast<std::size_t>(exponent_), '0');
    return;
  }
  // The exponent is widened before it is negated, so its smallest value does not overflow.
  std::size_t fraction = static_cast<std::size_t>(-static_cast<std::int64_t>(exponent_));
  if (count > fraction) {
    out.append(digits, count - fraction);
    out.push_back('.');
    out.append(digits + count - fraction, fraction);
  } else {
    out.append("0.");
    out.append(fraction - count, '0');
    out.append(digits, count);
  }
}

std::string Decimal::toString() const {
  std::string out;
  toString(out);
  return out;
}

double Decimal::toDouble() const noexcept {
  return static_cast<double>(mantissa_) * std::pow(10.0, exponent_);
}

}  // namespace QuickFAST
