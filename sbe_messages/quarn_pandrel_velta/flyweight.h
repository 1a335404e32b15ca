#pragma once
// The mechanics every VELTA codec class shares: where a flyweight's bytes lie,
// the bounds checks with their fixed error texts, little-endian field access,
// fixed-width text, group walking and variable-length data. The classes
// generated from velta_schema.txt are thin layers of constant offsets over
// these, so each check and each byte-order fix exists once.
//
// A flyweight holds no values, only where its bytes are in a buffer someone
// else owns; it is valid while that buffer is alive and unchanged.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "utils/byte_reader.h"
#include "utils/text_buffer.h"

namespace quarn_pandrel_velta {

// The codec's error texts. Callers and tests match them exactly.
inline constexpr char kBufferTooShort[] = "buffer too short [E100]";
inline constexpr char kFlyweightTooShort[] = "buffer too short for flyweight [E107]";
inline constexpr char kNextGroupTooShort[] = "buffer too short for next group index [E108]";

// Kept out of line so that the checks stay small in the hot accessors.
[[noreturn]] void throwCodecError(const char* text);
// "unknown value for enum <name> [E103]".
[[noreturn]] void throwUnknownEnumValue(const char* enumName);

namespace detail {

// The four words of every flyweight: the buffer, its whole length, where this
// block (composite, message block or group entry) starts, and the acting
// version. The default constructor leaves them unset on purpose: a flyweight
// is always wrapped before use, and an incremental packet's 100 message slots
// are not cleared for every datagram.
class Block {
 public:
  // Selector of the per-field meta-attribute accessors.
  enum MetaAttribute { EPOCH = 0, TIME_UNIT = 1, SEMANTIC_TYPE = 2, PRESENCE = 3 };

  Block() noexcept {}
  Block(char* buffer, std::uint64_t offset, std::uint64_t bufferLength,
        std::uint64_t actingVersion) noexcept
      : m_buffer(buffer), m_bufferLength(bufferLength), m_offset(offset),
        m_actingVersion(actingVersion) {}

  char* buffer() const noexcept { return m_buffer; }
  std::uint64_t bufferLength() const noexcept { return m_bufferLength; }
  std::uint64_t offset() const noexcept { return m_offset; }
  std::uint64_t actingVersion() const noexcept { return m_actingVersion; }

 protected:
  utils::ByteReader reader() const noexcept { return utils::ByteReader(m_buffer, m_bufferLength); }
  bool fits(std::uint64_t offset, std::uint64_t length) const noexcept {
    return reader().fits(offset, length);
  }

  // A primitive field at `fieldOffset` from the block start; a field that
  // does not lie inside the buffer is "buffer too short [E100]".
  template <typename T>
  T get(std::uint64_t fieldOffset) const {
    return reader().loadLEAt<T>(m_offset + fieldOffset, kBufferTooShort);
  }
  template <typename T>
  void put(std::uint64_t fieldOffset, T value) {
    if (!fits(m_offset + fieldOffset, sizeof(T))) throwCodecError(kBufferTooShort);
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
      value = utils::byteswapValue(value);
    }
    std::memcpy(m_buffer + m_offset + fieldOffset, &value, sizeof(T));
  }

  // A fixed-width character array: the bytes up to the first zero byte or the
  // whole width.
  std::string_view charArray(std::uint64_t fieldOffset, std::size_t width) const {
    const auto* p = reinterpret_cast<const char*>(
        reader().at(m_offset + fieldOffset, width, kBufferTooShort));
    const void* zero = std::memchr(p, 0, width);
    return std::string_view(p, zero ? static_cast<const char*>(zero) - p : width);
  }
  // Copies at most `width` bytes of `value` and pads the rest with zero bytes.
  void putCharArray(std::uint64_t fieldOffset, std::size_t width, std::string_view value) {
    if (!fits(m_offset + fieldOffset, width)) throwCodecError(kBufferTooShort);
    const std::size_t n = value.size() < width ? value.size() : width;
    std::memcpy(m_buffer + m_offset + fieldOffset, value.data(), n);
    std::memset(m_buffer + m_offset + fieldOffset + n, 0, width - n);
  }

  char* m_buffer;
  std::uint64_t m_bufferLength;
  std::uint64_t m_offset;
  std::uint64_t m_actingVersion;
};

// A composite (decimal, set, message header, group dimension) of a fixed
// encoded length. Wrapping it where it does not fit is "buffer too short for
// flyweight [E107]"; after that its fields are read without further checks.
template <std::uint64_t EncodedLength>
class Composite : public Block {
 public:
  Composite() noexcept {}
  Composite(char* buffer, std::uint64_t offset, std::uint64_t bufferLength,
            std::uint64_t actingVersion) {
    wrapComposite(buffer, offset, actingVersion, bufferLength);
  }
  static constexpr std::uint64_t encodedLength() noexcept { return EncodedLength; }

 protected:
  void wrapComposite(char* buffer, std::uint64_t offset, std::uint64_t actingVersion,
                     std::uint64_t bufferLength) {
    if (!utils::ByteReader(buffer, bufferLength).fits(offset, EncodedLength)) {
      throwCodecError(kFlyweightTooShort);
    }
    m_buffer = buffer;
    m_bufferLength = bufferLength;
    m_offset = offset;
    m_actingVersion = actingVersion;
  }
  // The composite was checked whole when it was wrapped.
  template <typename T>
  T field(std::uint64_t fieldOffset) const noexcept {
    return utils::loadLE<T>(reinterpret_cast<const std::uint8_t*>(m_buffer + m_offset + fieldOffset));
  }
  template <typename T>
  void setField(std::uint64_t fieldOffset, T value) noexcept {
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
      value = utils::byteswapValue(value);
    }
    std::memcpy(m_buffer + m_offset + fieldOffset, &value, sizeof(T));
  }
};

// Variable-length data at a shared position: a uint16 length and that many
// bytes. Both must lie inside the buffer ("buffer too short [E100]"); the
// position moves past them.
inline std::string_view takeVarData(const char* buffer, std::uint64_t bufferLength,
                                    std::uint64_t& position) {
  utils::ByteReader r(buffer, bufferLength);
  r.seek(position, kBufferTooShort);
  const std::uint16_t length = r.readLE<std::uint16_t>(kBufferTooShort);
  const auto* data = reinterpret_cast<const char*>(r.take(length, kBufferTooShort));
  position = r.position();
  return std::string_view(data, length);
}
inline std::uint16_t peekVarDataLength(const char* buffer, std::uint64_t bufferLength,
                                       std::uint64_t position) {
  return utils::ByteReader(buffer, bufferLength).loadLEAt<std::uint16_t>(position, kBufferTooShort);
}

// The part every message flyweight shares: the block and the position that
// groups and variable-length data move along.
class Message : public Block {
 public:
  Message() noexcept {}

  std::uint64_t sbePosition() const noexcept { return m_position; }
  // Moving past the end of the buffer is "buffer too short [E100]".
  void sbePosition(std::uint64_t position) {
    if (position > m_bufferLength) throwCodecError(kBufferTooShort);
    m_position = position;
  }
  std::uint64_t sbeCheckPosition(std::uint64_t position) const {
    if (position > m_bufferLength) throwCodecError(kBufferTooShort);
    return position;
  }
  std::uint64_t encodedLength() const noexcept { return m_position - m_offset; }
  std::uint64_t actingBlockLength() const noexcept { return m_actingBlockLength; }

 protected:
  void wrapMessage(char* buffer, std::uint64_t offset, std::uint64_t actingBlockLength,
                   std::uint64_t actingVersion, std::uint64_t bufferLength) {
    m_buffer = buffer;
    m_bufferLength = bufferLength;
    m_offset = offset;
    m_actingVersion = actingVersion;
    m_actingBlockLength = actingBlockLength;
    if (!fits(offset, actingBlockLength)) throwCodecError(kBufferTooShort);
    m_position = offset + actingBlockLength;
  }
  std::string_view takeVarData() { return detail::takeVarData(m_buffer, m_bufferLength, m_position); }
  std::uint16_t peekVarDataLength() const {
    return detail::peekVarDataLength(m_buffer, m_bufferLength, m_position);
  }
  std::uint64_t& positionRef() noexcept { return m_position; }

  std::uint64_t m_position;
  std::uint64_t m_actingBlockLength;
};

// A repeating group over a dimension header type `Dim` (GroupSize or
// GroupSize2). It shares its message's position, so walking the group moves
// the message on; entries are stepped by the header's block length.
template <typename Dim>
class Group : public Block {
 public:
  Group() noexcept {}

  // Reads the dimension header at the shared position ("buffer too short for
  // flyweight [E107]" if it does not fit) and moves the position past it.
  void wrapGroup(char* buffer, std::uint64_t* position, std::uint64_t actingVersion,
                 std::uint64_t bufferLength) {
    const Dim dimensions(buffer, *position, bufferLength, actingVersion);
    m_buffer = buffer;
    m_bufferLength = bufferLength;
    m_initialPosition = *position;
    m_positionPtr = position;
    m_blockLength = dimensions.blockLength();
    m_count = dimensions.numInGroup();
    m_index = 0;
    m_offset = *position;
    m_actingVersion = actingVersion;
    *position += Dim::encodedLength();
  }

  static constexpr std::uint64_t sbeHeaderSize() noexcept { return Dim::encodedLength(); }
  std::uint64_t count() const noexcept { return m_count; }
  std::uint64_t actingBlockLength() const noexcept { return m_blockLength; }
  bool hasNext() const noexcept { return m_index < m_count; }
  std::uint64_t sbePosition() const noexcept { return *m_positionPtr; }

 protected:
  // The next entry starts at the shared position and must end inside the
  // buffer ("buffer too short for next group index [E108]").
  void nextEntry() {
    m_offset = *m_positionPtr;
    if (!fits(m_offset, m_blockLength)) throwCodecError(kNextGroupTooShort);
    *m_positionPtr = m_offset + m_blockLength;
    ++m_index;
  }
  std::string_view takeVarData() { return detail::takeVarData(m_buffer, m_bufferLength, *m_positionPtr); }
  std::uint16_t peekVarDataLength() const {
    return detail::peekVarDataLength(m_buffer, m_bufferLength, *m_positionPtr);
  }
  std::uint64_t& positionRef() noexcept { return *m_positionPtr; }

  std::uint64_t m_initialPosition;
  std::uint64_t* m_positionPtr;
  std::uint64_t m_blockLength;
  std::uint64_t m_count;
  std::uint64_t m_index;
};

// The meta attributes of a field of this schema: times are Unix epoch
// nanoseconds, no field carries a semantic type, and presence is as declared.
constexpr const char* metaAttribute(Block::MetaAttribute attribute, const char* presence) noexcept {
  switch (attribute) {
    case Block::EPOCH: return "unix";
    case Block::TIME_UNIT: return "nanosecond";
    case Block::SEMANTIC_TYPE: return "";
    case Block::PRESENCE: return presence;
  }
  return "";
}

// The printing operator of every codec type writes the same text as its
// appendJson, built in a buffer first so that a failure leaves the stream
// untouched.
template <typename T>
std::ostream& printJson(std::ostream& os, const T& value) {
  utils::TextBuffer text;
  value.appendJson(text);
  return os.write(text.view().data(), static_cast<std::streamsize>(text.size()));
}

// A short text of a printing table (an enumeration's quoted name, a set
// choice's quoted name behind a comma) in a slot of fixed width, copied whole
// and followed by `length`.
template <std::size_t W>
struct NameSlot {
  char text[W];
  std::uint8_t length;
};
using SetChoiceSlot = NameSlot<32>;

// Writes the names of the choices set in `bits` (declared ones only), in
// ascending bit order, as a JSON array of strings separated by ",", from the
// table of slots by bit. Needs `room` characters: the text plus the width of
// one slot, since every slot is copied whole.
inline void putSetJson(utils::TextBuffer& out, std::uint64_t bits, const SetChoiceSlot* slotsByBit,
                       [[maybe_unused]] std::size_t room) noexcept {
  out.assertRoom(room);
  char* const start = out.cursor();
  char* p = start;
  *p++ = '[';
  if (bits != 0) {
    // The first name's comma lands on the bracket, which is put back.
    const SetChoiceSlot& first = slotsByBit[std::countr_zero(bits)];
    std::memcpy(p - 1, first.text, sizeof first.text);
    p += first.length - 1;
    *start = '[';
    bits &= bits - 1;
    while (bits != 0) {
      const SetChoiceSlot& slot = slotsByBit[std::countr_zero(bits)];
      std::memcpy(p, slot.text, sizeof slot.text);
      p += slot.length;
      bits &= bits - 1;
    }
  }
  *p++ = ']';
  out.advance(static_cast<std::size_t>(p - start));
}

}  // namespace detail
}  // namespace quarn_pandrel_velta
