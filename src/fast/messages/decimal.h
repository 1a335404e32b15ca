#pragma once
// A FAST decimal: mantissa times ten to the power of the exponent, kept exactly
// as it was decoded (12345, -2 stays 12345, -2 and prints as "123.45").

#include <cstdint>
#include <string>

namespace QuickFAST {

class Decimal {
 public:
  using mantissa_t = std::int64_t;
  using exponent_t = std::int32_t;

  constexpr Decimal() noexcept = default;
  constexpr Decimal(mantissa_t mantissa, exponent_t exponent) noexcept
      : mantissa_(mantissa), exponent_(exponent) {}

  // FAST allows exponents from -63 to 63 (anything else is the error R1).
  static constexpr bool validExponent(std::int64_t exponent) noexcept { return exponent >= -63 && exponent <= 63; }

  constexpr mantissa_t getMantissa() const noexcept { return mantissa_; }
  constexpr exponent_t getExponent() const noexcept { return exponent_; }
  void setMantissa(mantissa_t mantissa) noexcept { mantissa_ = mantissa; }
  void setExponent(exponent_t exponent) noexcept { exponent_ = exponent; }

  // Plain decimal text, never scientific: (12345, -2) "123.45", (5, -3)
  // "0.005", (-7, 2) "-700", (0, 0) "0". Trailing zeros of the mantissa stay.
  void toString(std::string& out) const;
  std::string toString() const;
  double toDouble() const noexcept;

  // Same mantissa and exponent (1.0 and 1.00 differ, as on the wire).
  friend constexpr bool operator==(const Decimal& a, const Decimal& b) noexcept {
    return a.mantissa_ == b.mantissa_ && a.exponent_ == b.exponent_;
  }

 private:
  mantissa_t mantissa_ = 0;
  exponent_t exponent_ = 0;
};

}  // namespace QuickFAST
