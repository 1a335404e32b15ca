#pragma once
// Writes FAST bytes by hand for tests and benchmarks, independently of the
// decoder: stop-bit integers (plain and nullable), presence maps, ascii
// strings and length-prefixed byte strings, and raw bytes.
//
//   FastBytes b;
//   b.pmap({true, false, true}).u(1).i(-942755).ascii("ABC");
//   decode(b.data(), b.size());

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace fasttest {

class FastBytes {
 public:
  // A presence map holding these bits, 7 to a byte, the last byte stopped;
  // trailing zero bytes are left out (at least one byte is written).
  FastBytes& pmap(std::initializer_list<bool> bits) { return pmap(std::vector<bool>(bits)); }
  FastBytes& pmap(const std::vector<bool>& bits) {
    std::size_t used = bits.size();
    while (used > 0 && !bits[used - 1]) --used;
    std::size_t count = used == 0 ? 1 : (used + 6) / 7;
    for (std::size_t byte = 0; byte < count; ++byte) {
      unsigned char v = 0;
      for (std::size_t bit = 0; bit < 7; ++bit) {
        std::size_t i = byte * 7 + bit;
        if (i < bits.size() && bits[i]) v |= static_cast<unsigned char>(0x40 >> bit);
      }
      if (byte + 1 == count) v |= 0x80;
      bytes_.push_back(static_cast<char>(v));
    }
    return *this;
  }

  // Unsigned stop-bit integer, minimal length.
  FastBytes& u(std::uint64_t v) { return wideUnsigned(v); }
  // Nullable unsigned: nullopt is 80, a value v is sent as v + 1.
  FastBytes& nu(std::optional<std::uint64_t> v) {
    if (!v) return nullValue();
    return wideUnsigned(static_cast<unsigned __int128>(*v) + 1);
  }
  // Signed stop-bit integer, minimal length (the sign is bit 6 of the first byte).
  FastBytes& i(std::int64_t v) { return wideSigned(v); }
  // Nullable signed: nullopt is 80, a value v >= 0 is sent as v + 1.
  FastBytes& ni(std::optional<std::int64_t> v) {
    if (!v) return nullValue();
    return wideSigned(*v >= 0 ? static_cast<__int128>(*v) + 1 : static_cast<__int128>(*v));
  }
  // Signed integers wider than 64 bits (deltas of 64-bit fields may need them).
  FastBytes& wi(__int128 v) { return wideSigned(v); }
  FastBytes& nwi(std::optional<__int128> v) {
    if (!v) return nullValue();
    return wideSigned(*v >= 0 ? *v + 1 : *v);
  }
  // Mandatory ascii string: "" is 80, otherwise the characters with the stop
  // bit on the last one.
  FastBytes& ascii(const std::string& s) {
    if (s.empty()) return nullValue();
    if (s == std::string(1, '\0')) return raw({0x00, 0x80});
    for (std::size_t k = 0; k < s.size(); ++k) {
      unsigned char c = static_cast<unsigned char>(s[k]) & 0x7f;
      if (k + 1 == s.size()) c |= 0x80;
      bytes_.push_back(static_cast<char>(c));
    }
    return *this;
  }
  // Nullable ascii string: nullopt 80, "" 00 80, "\0" 00 00 80.
  FastBytes& nascii(const std::optional<std::string>& s) {
    if (!s) return nullValue();
    if (s->empty()) return raw({0x00, 0x80});
    if (*s == std::string(1, '\0')) return raw({0x00, 0x00, 0x80});
    return ascii(*s);
  }
  // Length-prefixed bytes (unicode strings, byte vectors).
  FastBytes& bytes(const std::string& s) {
    u(s.size());
    bytes_.append(s);
    return *this;
  }
  FastBytes& nbytes(const std::optional<std::string>& s) {
    if (!s) return nullValue();
    nu(s->size());
    bytes_.append(*s);
    return *this;
  }
  FastBytes& nullValue() { return raw({0x80}); }
  FastBytes& raw(std::initializer_list<unsigned> values) {
    for (unsigned v : values) bytes_.push_back(static_cast<char>(v));
    return *this;
  }
  FastBytes& append(const std::string& more) {
    bytes_.append(more);
    return *this;
  }
  // A 4-byte little-endian length in front of what was written so far.
  FastBytes& prefixLength() {
    std::uint32_t n = static_cast<std::uint32_t>(bytes_.size());
    std::string header{static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                       static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 24) & 0xff)};
    bytes_.insert(0, header);
    return *this;
  }

  const std::string& str() const noexcept { return bytes_; }
  const unsigned char* data() const noexcept { return reinterpret_cast<const unsigned char*>(bytes_.data()); }
  std::size_t size() const noexcept { return bytes_.size(); }
  std::vector<unsigned char> vec() const { return {bytes_.begin(), bytes_.end()}; }
  void clear() noexcept { bytes_.clear(); }

 private:
  FastBytes& wideUnsigned(unsigned __int128 v) {
    unsigned char groups[20];
    int n = 0;
    do {
      groups[n++] = static_cast<unsigned char>(v & 0x7f);
      v >>= 7;
    } while (v != 0);
    return emit(groups, n);
  }
  FastBytes& wideSigned(__int128 v) {
    unsigned char groups[20];
    int n = 0;
    for (;;) {
      unsigned char g = static_cast<unsigned char>(v & 0x7f);
      v >>= 7;  // arithmetic: keeps the sign
      groups[n++] = g;
      bool signBit = (g & 0x40) != 0;
      if ((v == 0 && !signBit) || (v == -1 && signBit)) break;
    }
    return emit(groups, n);
  }
  FastBytes& emit(const unsigned char* groups, int n) {
    for (int k = n - 1; k >= 0; --k) {
      unsigned char c = groups[k];
      if (k == 0) c |= 0x80;
      bytes_.push_back(static_cast<char>(c));
    }
    return *this;
  }

  std::string bytes_;
};

}  // namespace fasttest
