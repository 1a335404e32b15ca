#pragma once
// The extra fields of one packet ("ts", "ts_diff", addresses and ports), in
// print order, held without allocating: the decoders of VELTA traffic fill one
// per packet and the JSON formatter writes it straight into the packet's line.
// (receivers::MsgExDataBuffer is the general form, kept for the FAST output.)
// Keys must outlive the fields: they are string literals.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utils/text_buffer.h"

namespace receivers {

class ExDataFields {
 public:
  static constexpr std::size_t kMaxFields = 6;

  void clear() noexcept { count_ = 0; }
  bool empty() const noexcept { return count_ == 0; }
  std::size_t size() const noexcept { return count_; }

  // Each adds one field at the end; fields past kMaxFields are ignored.
  void AddUnsigned(std::string_view key, std::uint64_t value) noexcept { Add(key, Kind::Unsigned, value); }
  void AddSigned(std::string_view key, std::int64_t value) noexcept {
    Add(key, Kind::Signed, static_cast<std::uint64_t>(value));
  }
  // An IPv4 address from its four bytes in wire order, printed as the quoted
  // dotted text ("10.1.2.3").
  void AddAddress(std::string_view key, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                  std::uint8_t b4) noexcept {
    Add(key, Kind::Address,
        std::uint64_t{b1} << 24 | std::uint64_t{b2} << 16 | std::uint64_t{b3} << 8 | std::uint64_t{b4});
  }

  // The JSON object: {"key": value, ...}. Keys are written as they stand.
  void AppendJson(utils::TextBuffer& out) const {
    out.reserve(2 + Room(0));
    out.put('{');
    PutFields(out, 0);
    out.put('}');
  }

  // The text of the fields after the first, kept from one packet to the next:
  // in a capture only the time changes from packet to packet, the addresses
  // and ports mostly repeat.
  class TailText;
  // The same object, the part after the first field copied from `tail` when
  // it was made from the same fields, else made again and kept there.
  void AppendJson(utils::TextBuffer& out, TailText& tail) const {
    if (count_ < 2) return AppendJson(out);
    if (!SameTail(tail)) {
      tail.text_.clear();
      tail.text_.reserve(1 + Room(1));
      PutFields(tail.text_, 1);
      tail.text_.put('}');
      tail.fields_ = fields_;
      tail.count_ = count_;
    }
    out.reserve(1 + FieldRoom(fields_[0]) + tail.text_.size());
    out.put('{');
    PutField(out, fields_[0]);
    out.put(tail.text_.view());
  }

 private:
  enum class Kind : std::uint8_t { Unsigned, Signed, Address };
  struct Field {
    std::string_view key;
    Kind kind;
    std::uint64_t value;
  };

  void Add(std::string_view key, Kind kind, std::uint64_t value) noexcept {
    if (count_ < kMaxFields) fields_[count_++] = Field{key, kind, value};
  }

  // The most the fields from `first` on can print, separators included.
  std::size_t Room(std::size_t first) const noexcept {
    std::size_t room = 0;
    for (std::size_t i = first; i < count_; ++i) room += FieldRoom(fields_[i]);
    return room;
  }
  static std::size_t FieldRoom(const Field& f) noexcept { return f.key.size() + 8 + 2 * utils::kMaxIntChars; }

  bool SameTail(const TailText& tail) const noexcept {
    if (tail.count_ != count_) return false;
    for (std::size_t i = 1; i < count_; ++i) {
      const Field& a = fields_[i];
      const Field& b = tail.fields_[i];
      if (a.value != b.value || a.kind != b.kind || a.key != b.key) return false;
    }
    return true;
  }

  // Fields from `first` on, each after ", " but the very first of the object.
  void PutFields(utils::TextBuffer& out, std::size_t first) const noexcept {
    for (std::size_t i = first; i < count_; ++i) {
      if (i != 0) out.put(", ");
      PutField(out, fields_[i]);
    }
  }

  static void PutField(utils::TextBuffer& out, const Field& f) noexcept {
    out.put('"').put(f.key).put("\": ");
    switch (f.kind) {
      case Kind::Unsigned:
        out.putInt(f.value);
        break;
      case Kind::Signed:
        out.putInt(static_cast<std::int64_t>(f.value));
        break;
      case Kind::Address:
        out.put('"');
        for (int shift = 24; shift >= 0; shift -= 8) {
          out.putInt(static_cast<unsigned>((f.value >> shift) & 0xFF));
          if (shift != 0) out.put('.');
        }
        out.put('"');
        break;
    }
  }

  std::array<Field, kMaxFields> fields_{};
  std::size_t count_ = 0;

 public:
  class TailText {
    friend class ExDataFields;
    std::array<Field, kMaxFields> fields_{};
    std::size_t count_ = 0;  // none kept yet
    utils::TextBuffer text_;
  };
};

}  // namespace receivers
