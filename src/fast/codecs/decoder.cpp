#include "fast/codecs/decoder.h"

#include <bit>
#include <limits>

#include "fast/common/exceptions.h"

namespace QuickFAST {
namespace Codecs {

namespace {

using i128 = __int128;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// Errors leave the decoding loop out of line: the text is made only when
// thrown, and the loop keeps its registers and its code compact.
[[noreturn, gnu::cold, gnu::noinline]] void fail(const char* text) { throw DecodingError(text); }
[[noreturn, gnu::cold, gnu::noinline]] void fail(const std::string& text) { throw DecodingError(text); }

[[noreturn, gnu::cold, gnu::noinline]] void failField(const char* what, const FieldInstruction& f) {
  fail(std::string(what) + " (field " + f.identity->name() + ")");
}

// Range of the integer types, for values read or computed, looked up rather
// than switched on: the fields of a segment take turns at the same test. A
// value is kept as 64 bits (signed types in two's complement); its offset
// from the type's smallest value, `bits - min` modulo 2^64, lies in
// [0, span] exactly when the value is one of the type's. Every range is at
// most 2^64 wide, so the test is one unsigned comparison.
struct Range {
  std::uint64_t min;   // the smallest value, as 64 bits
  std::uint64_t span;  // largest minus smallest
};
constexpr Range kUnsigned64{0, std::numeric_limits<std::uint64_t>::max()};
constexpr Range kUnsigned32{0, std::numeric_limits<std::uint32_t>::max()};
constexpr Range kRanges[ValueType::UNDEFINED + 1] = {
    {static_cast<std::uint64_t>(std::int64_t{std::numeric_limits<std::int32_t>::min()}),
     std::numeric_limits<std::uint32_t>::max()},                                  // INT32
    kUnsigned32,                                                                  // UINT32
    {static_cast<std::uint64_t>(kInt64Min), std::numeric_limits<std::uint64_t>::max()},  // INT64
    kUnsigned64, kUnsigned64, kUnsigned64, kUnsigned64, kUnsigned64, kUnsigned64, // UINT64 .. BITMAP
    kUnsigned64, kUnsigned64, kUnsigned64, kUnsigned64,                           // SEQUENCE .. MANTISSA
    kUnsigned32,                                                                  // LENGTH
    kUnsigned64};                                                                 // UNDEFINED
static_assert(ValueType::LENGTH == 13 && ValueType::UNDEFINED == 14);

const Range& rangeOf(const FieldInstruction& f) noexcept { return kRanges[f.type]; }

// Whether 64 bits read for the field (a signed value sign-extended) are a
// value of its type.
bool inRange(const FieldInstruction& f, std::uint64_t bits) noexcept {
  const Range& r = rangeOf(f);
  return bits - r.min <= r.span;
}

// The base (a value of the field's type) and the delta combined, or an
// overflow error. The sum is taken of the base's offset from the type's
// smallest value, in 128 bits, so no sum wraps.
[[gnu::always_inline]] inline std::uint64_t addDelta(const FieldInstruction& f, std::uint64_t base, i128 delta) {
  const Range& r = rangeOf(f);
  const i128 offset = static_cast<i128>(base - r.min) + delta;
  if (static_cast<unsigned __int128>(offset) > r.span) [[unlikely]] {
    failField("[ERR D2] Integer overflows its type", f);
  }
  return static_cast<std::uint64_t>(offset) + r.min;
}

// What a group or sequence entry costs in the message model: its field set
// (held through a shared pointer) and a member per field.
constexpr std::size_t kSegmentCost = sizeof(Messages::FieldSet) + 4 * sizeof(void*);
constexpr std::size_t kFieldCost = sizeof(Messages::MessageField);

}  // namespace

Decoder::Decoder(TemplateRegistryPtr registry) : registry_(std::move(registry)) {
  if (!registry_) throw UsageError("Decoder needs a template registry");
  if (!registry_->isFinalized()) registry_->finalize();
  dictionary_.resize(registry_->dictionarySize());
}

void Decoder::reset() noexcept {
  templateIdKnown_ = false;
  if (++generation_ == 0) {
    // After four billion resets the old marks could come back: clear them.
    for (Entry& e : dictionary_) e.tag = 0;
    generation_ = 1;
  }
  generationTag_ = std::uint64_t{generation_} << 32;
}

[[noreturn]] void Decoder::endOfData() { fail("Unexpected end of data"); }

[[noreturn]] void Decoder::tooLarge() { fail("Message larger than the decoder accepts"); }

[[noreturn]] void Decoder::tooDeep() { fail("Template references nested deeper than the decoder accepts"); }

void Decoder::grant(DataSource& source, std::size_t bytes) {
  const std::size_t read = source.consumed() - messageStart_;
  const std::size_t limit = std::numeric_limits<std::size_t>::max() / 2;
  const std::size_t allowed =
      read > (limit - maxMessageBytes_) / kBytesPerInputByte ? limit : maxMessageBytes_ + read * kBytesPerInputByte;
  const std::size_t spent = granted_ - budget_;
  if (allowed < spent || allowed - spent < bytes) tooLarge();
  budget_ = allowed - spent;
  granted_ = allowed;
}

void Decoder::chargeSegment(DataSource& source, const SegmentBody& body) {
  charge(source, kSegmentCost + kFieldCost * body.fields.size());
}
namespace {

// A stop-bit integer of at most eight bytes at the start of `word` (first byte
// lowest): its length in bytes, with its seven-bit groups joined into `bits`
// (at most 56 bits, so nothing overflows). 0 when the integer is longer.
// Without a loop, the varying lengths of varying data cost no branch.
[[gnu::always_inline]] inline unsigned shortStopBitInteger(std::uint64_t word, std::uint64_t& bits) noexcept {
  // One byte is the common case, and the quickest.
  if ((word & 0x80) != 0) {
    bits = word & 0x7f;
    return 1;
  }
  const std::uint64_t stops = word & 0x8080808080808080ULL;
  if (stops == 0) [[unlikely]] return 0;
  const unsigned length = static_cast<unsigned>(std::countr_zero(stops) >> 3) + 1;
  // The integer's bytes, first one most significant, in the low bytes.
  std::uint64_t x = word & 0x7f7f7f7f7f7f7f7fULL & (stops ^ (stops - 1));
  x = __builtin_bswap64(x) >> (64 - 8 * length);
  // Seven-bit groups joined pairwise: 14 bits in 16, 28 in 32, 56 in 64.
  x = (x & 0x007f007f007f007fULL) | ((x & 0x7f007f007f007f00ULL) >> 1);
  x = (x & 0x00003fff00003fffULL) | ((x & 0x3fff00003fff0000ULL) >> 2);
  x = (x & 0x000000000fffffffULL) | ((x & 0x0fffffff00000000ULL) >> 4);
  bits = x;
  return length;
}

// The signed value of `length` bytes of seven-bit groups.
[[gnu::always_inline]] inline std::int64_t signExtend(std::uint64_t bits, unsigned length) noexcept {
  const unsigned shift = 64 - 7 * length;
  return static_cast<std::int64_t>(bits << shift) >> shift;
}

}  // namespace

[[gnu::always_inline]] inline void Decoder::readPresenceMap(DataSource& source, PresenceMap& pmap) {
  pmap.next = 9;
  // A map of up to eight bytes (56 bits: all but the widest templates') is
  // read as one word, like a short integer, its first bit moved to bit 63.
  std::uint64_t word;
  if (source.peekWord(word)) [[likely]] {
    std::uint64_t bits;
    if (const unsigned length = shortStopBitInteger(word, bits)) [[likely]] {
      source.skip(length);
      pmap.count = length;
      pmap.word = (bits << (64 - 7 * length)) | 1;
      return;
    }
  }
  // The first nine bytes go straight into the word the bits are taken from.
  word = 0;
  unsigned count = 0;
  std::uint8_t b;
  do {
    b = byte(source);
    if (count < 9) word |= static_cast<std::uint64_t>(b & 0x7f) << (57 - 7 * count);
    // Bytes past what any template can use only carry zero bits; they are read
    // and dropped.
    if (count < sizeof(pmap.bytes)) pmap.bytes[count++] = b;
  } while ((b & 0x80) == 0);
  pmap.count = count;
  pmap.word = word | 1;
}

[[gnu::always_inline]] inline bool Decoder::readUInt(DataSource& source, bool nullable, std::uint64_t& value) {
  std::uint64_t word;
  if (source.peekWord(word)) [[likely]] {
    std::uint64_t bits;
    if (const unsigned length = shortStopBitInteger(word, bits)) [[likely]] {
      source.skip(length);
      if (nullable) {
        if (bits == 0) return false;
        --bits;
      }
      value = bits;
      return true;
    }
  }
  std::uint64_t acc = 0;
  unsigned n = 0;
  std::uint8_t b;
  do {
    b = byte(source);
    if (++n > 10) fail("[ERR R6] Overlong integer (more than 10 bytes)");
    if ((acc >> 57) != 0) {
      // Only the nullable form of the largest uInt64 needs the 65th bit.
      if (nullable && acc == (std::uint64_t{1} << 57) && b == 0x80) {
        value = std::numeric_limits<std::uint64_t>::max();
        return true;
      }
      fail("[ERR D2] Integer overflows 64 bits");
    }
    acc = (acc << 7) | (b & 0x7f);
  } while ((b & 0x80) == 0);
  if (nullable) {
    if (acc == 0) return false;
    --acc;
  }
  value = acc;
  return true;
}

namespace {

// A signed integer of at most eight bytes where eight bytes follow in the
// buffer: whether it is a value (false: null); nothing when it is longer or
// the buffer ends sooner (nothing read then).
[[gnu::always_inline]] inline std::optional<bool> shortSigned(DataSource& source, bool nullable, std::int64_t& value) {
  value = 0;  // written on every road, null included
  std::uint64_t word;
  std::uint64_t bits;
  if (!source.peekWord(word)) [[unlikely]] return std::nullopt;
  const unsigned length = shortStopBitInteger(word, bits);
  if (length == 0) [[unlikely]] return std::nullopt;
  source.skip(length);
  std::int64_t v = signExtend(bits, length);
  if (nullable) {
    if (v == 0) return false;
    v -= v > 0;
  }
  value = v;
  return true;
}

}  // namespace

[[gnu::always_inline]] inline bool Decoder::readInt(DataSource& source, bool nullable, std::int64_t& value) {
  if (const auto quick = shortSigned(source, nullable, value)) [[likely]] return *quick;
  std::uint8_t b = byte(source);
  std::int64_t acc = static_cast<std::int64_t>(b & 0x7f) - ((b & 0x40) != 0 ? 128 : 0);
  unsigned n = 1;
  while ((b & 0x80) == 0) {
    b = byte(source);
    if (++n > 10) fail("[ERR R6] Overlong integer (more than 10 bytes)");
    if (acc > kInt64Max / 128 || acc < kInt64Min / 128) {
      // Only the nullable form of the largest int64 needs one more bit.
      if (nullable && acc == kInt64Max / 128 + 1 && b == 0x80) {
        value = kInt64Max;
        return true;
      }
      fail("[ERR D2] Integer overflows 64 bits");
    }
    acc = acc * 128 + (b & 0x7f);
  }
  if (nullable) {
    if (acc == 0) return false;
    if (acc > 0) --acc;
  }
  value = acc;
  return true;
}

[[gnu::always_inline]] inline bool Decoder::readDelta(DataSource& source, bool nullable, i128& value) {
  std::int64_t narrow;
  if (const auto quick = shortSigned(source, nullable, narrow)) [[likely]] {
    if (*quick) value = narrow;
    return *quick;
  }
  // Nine bytes carry 63 bits and fit an int64; only a tenth (70 bits, far
  // more than any delta needs) takes the wide form.
  std::uint8_t b = byte(source);
  std::int64_t acc = static_cast<std::int64_t>(b & 0x7f) - ((b & 0x40) != 0 ? 128 : 0);
  i128 wide;
  unsigned n = 1;
  while ((b & 0x80) == 0 && n < 9) {
    b = byte(source);
    ++n;
    acc = acc * 128 + (b & 0x7f);
  }
  wide = acc;
  if ((b & 0x80) == 0) {
    b = byte(source);
    wide = wide * 128 + (b & 0x7f);
    if ((b & 0x80) == 0) fail("[ERR R6] Overlong integer (more than 10 bytes)");
  }
  if (nullable) {
    if (wide == 0) return false;
    if (wide > 0) --wide;
  }
  value = wide;
  return true;
}

[[gnu::always_inline]] inline bool Decoder::readAscii(DataSource& source, bool nullable, std::string& out) {
  out.clear();
  std::uint8_t b;
  do {
    b = byte(source);
    out.push_back(static_cast<char>(b & 0x7f));
  } while ((b & 0x80) == 0);
  if (out[0] != '\0') [[likely]] return true;
  return leadingZeroAscii(nullable, out);
}

bool Decoder::leadingZeroAscii(bool nullable, std::string& out) {
  // A leading zero byte marks the special forms: nullable 80 is null and
  // 00 80 empty; mandatory 80 is empty and 00 80 one zero character.
  if (nullable) {
    if (out.size() == 1) return false;
    out.erase(0, 1);
  }
  if (out.size() == 1 && out[0] == '\0') {
    out.clear();
  } else if (out.size() >= 2 && out[0] == '\0') {
    out.erase(0, 1);
  }
  return true;
}

[[gnu::always_inline]] inline bool Decoder::readString(DataSource& source, const FieldInstruction& f, bool nullable,
                                                       std::string& out) {
  if (f.type == ValueType::ASCII) return readAscii(source, nullable, out);
  return readBytes(source, f, nullable, out);
}

bool Decoder::readBytes(DataSource& source, const FieldInstruction& f, bool nullable, std::string& out) {
  std::uint64_t length;
  if (!readUInt(source, nullable, length)) return false;
  if (length > std::numeric_limits<std::uint32_t>::max()) failField("[ERR D2] Byte length overflows uInt32", f);
  // Bytes are appended as the input has them: a length larger than the input
  // allocates nothing beyond it.
  out.clear();
  if (source.getBytes(static_cast<std::size_t>(length), out) != length) fail("Unexpected end of data");
  return true;
}

[[gnu::always_inline]] inline bool Decoder::readTypedInteger(DataSource& source, const FieldInstruction& f, std::uint64_t& value) {
  // The readers keep to 64 bits; only the 32-bit types need a test of their own.
  if (f.isSigned()) {
    std::int64_t v;
    if (!readInt(source, f.optional, v)) return false;
    value = static_cast<std::uint64_t>(v);
    if (!inRange(f, value)) [[unlikely]] failField("[ERR D2] Integer overflows its type", f);
    return true;
  }
  if (!readUInt(source, f.optional, value)) return false;
  if (!inRange(f, value)) [[unlikely]] failField("[ERR D2] Integer overflows its type", f);
  return true;
}

bool Decoder::readDecimal(DataSource& source, bool nullable, Decimal& value) {
  std::int64_t exponent;
  if (!readInt(source, nullable, exponent)) return false;
  if (!Decimal::validExponent(exponent)) fail("[ERR R1] Decimal exponent out of range");
  std::int64_t mantissa;
  readInt(source, false, mantissa);
  value = Decimal(mantissa, static_cast<std::int32_t>(exponent));
  return true;
}

[[gnu::always_inline]] inline Decoder::State Decoder::state(const Entry& e, const FieldInstruction& f) const {
  if ((e.tag >> 32) != generation_) return State::UNDEFINED;
  const auto type = static_cast<ValueType::Type>((e.tag & 0xffffffff) >> 1);
  if (entryType(type) != entryType(f.type)) failField("[ERR D4] Previous value has another type", f);
  return (e.tag & kEmptyBit) != 0 ? State::EMPTY : State::ASSIGNED;
}

template_id_t Decoder::readTemplateId(DataSource& source, PresenceMap& pmap) {
  // The template id behaves as a copy field: absent, it repeats the last one.
  template_id_t id;
  if (pmap.bit()) {
    std::uint64_t v;
    readUInt(source, false, v);
    if (v > std::numeric_limits<template_id_t>::max()) fail("[ERR D2] Template id overflows uInt32");
    id = static_cast<template_id_t>(v);
  } else {
    if (!templateIdKnown_) fail("[ERR D5] No template id in the message and none before it");
    id = lastTemplateId_;
  }
  lastTemplateId_ = id;
  templateIdKnown_ = true;
  return id;
}

const Template* Decoder::findTemplate(template_id_t id) {
  // Feeds send runs of one template: the last one found is kept at hand.
  if (cachedTemplate_ != nullptr && cachedTemplate_->getId() == id) return cachedTemplate_;
  const Template* tpl = registry_->findTemplate(id);
  if (tpl == nullptr) fail("[ERR D9] Unknown template id " + std::to_string(id));
  cachedTemplate_ = tpl;
  return tpl;
}

template_id_t Decoder::decodeMessage(DataSource& source, Messages::Message& message) {
  if (resetOnMessage_) reset();
  if (dictionary_.size() < registry_->dictionarySize()) dictionary_.resize(registry_->dictionarySize());
  messageStart_ = source.consumed();
  budget_ = maxMessageBytes_;
  granted_ = maxMessageBytes_;
  nesting_ = 0;
  PresenceMap pmap;
  readPresenceMap(source, pmap);
  const template_id_t id = readTemplateId(source, pmap);
  const Template* tpl = findTemplate(id);
  if (tpl->getReset()) {
    reset();
    // The reset forgets the id; this message still gave it.
    lastTemplateId_ = id;
    templateIdKnown_ = true;
  }
  message.clear();
  message.setApplicationType(tpl->getApplicationType(), tpl->getApplicationTypeNamespace());
  decodeSegment(source, *tpl, pmap, message);
  return id;
}

template <typename T, typename Read, typename Restore, typename Keep>
[[gnu::always_inline]] inline std::optional<bool> Decoder::sharedOperator(const FieldInstruction& f, PresenceMap& pmap, T& value, const T& initial,
                                            bool allowsIncrement, Read&& read, Restore&& restore, Keep&& keep) {
  switch (f.op) {
    case FieldOp::NOP:
      return read(value);
    case FieldOp::CONSTANT:
      if (f.optional && !pmap.bit()) return false;
      value = initial;
      return true;
    case FieldOp::DEFAULT:
      if (pmap.bit()) return read(value);
      if (!f.hasInitialValue) return false;
      value = initial;
      return true;
    case FieldOp::INCREMENT:
      if (!allowsIncrement) return std::nullopt;
      [[fallthrough]];
    case FieldOp::COPY: {
      Entry& e = entry(f);
      if (pmap.bit()) {
        if (!read(value)) {
          setEmpty(e, f);
          return false;
        }
      } else {
        switch (state(e, f)) {
          case State::ASSIGNED:
            value = restore(e);
            // A copied value is already what the entry holds.
            if (f.op == FieldOp::COPY) return true;
            break;
          case State::UNDEFINED:
          case State::EMPTY:
            if (!absentWithoutPrevious(e, f, value, initial)) return false;
            break;
        }
      }
      assign(e, f);
      keep(e, value);
      return true;
    }
    default:
      return std::nullopt;
  }
}

[[gnu::always_inline]] inline const Decoder::Entry* Decoder::deltaBase(Entry& e, const FieldInstruction& f) const {
  switch (state(e, f)) {
    case State::ASSIGNED:
      return &e;
    case State::UNDEFINED:
      return nullptr;
    case State::EMPTY:
      break;
  }
  failField("[ERR D6] Delta on an empty previous value", f);
}

// Copy, increment and delta are what feeds send field after field: they are
// decoded here, inline in the segment loop; the rare outcomes (no previous
// value, the other operators, errors) leave it for functions of their own.
[[gnu::always_inline]] inline bool Decoder::integerValue(DataSource& source, const FieldInstruction& f,
                                                         PresenceMap& pmap, std::uint64_t& value) {
  switch (f.op) {
    case FieldOp::COPY:
    case FieldOp::INCREMENT: {
      Entry& e = entry(f);
      if (pmap.bit()) {
        if (!readTypedInteger(source, f, value)) [[unlikely]] {
          setEmpty(e, f);
          return false;
        }
      } else if (holdsOwnValue(e, f)) [[likely]] {
        if (f.op == FieldOp::COPY) {
          // A copied value is already what the entry holds.
          value = e.bits;
          return true;
        }
        value = addDelta(f, e.bits, 1);
      } else if (!absentInteger(e, f, value)) {
        return false;
      }
      assign(e, f);
      e.bits = value;
      return true;
    }
    case FieldOp::DELTA: {
      Entry& e = entry(f);
      i128 delta;
      if (!readDelta(source, f.optional, delta)) return false;
      const Entry* previous = deltaBase(e, f);
      const std::uint64_t base = previous ? previous->bits : f.hasInitialValue ? f.initialInteger : 0;
      value = addDelta(f, base, delta);
      assign(e, f);
      e.bits = value;
      return true;
    }
    default:
      return otherIntegerValue(source, f, pmap, value);
  }
}

template <typename T>
bool Decoder::absentWithoutPrevious(Entry& e, const FieldInstruction& f, T& value, const T& initial) {
  switch (state(e, f)) {
    case State::ASSIGNED:
      break;
    case State::UNDEFINED:
      if (f.hasInitialValue) {
        value = initial;
        return true;
      }
      if (f.optional) {
        setEmpty(e, f);
        return false;
      }
      failField("[ERR D5] Mandatory field has no value and no previous value", f);
    case State::EMPTY:
      if (f.optional) return false;
      failField("[ERR D6] Mandatory field has an empty previous value", f);
  }
  fail("Field decoded out of order");
}

bool Decoder::absentInteger(Entry& e, const FieldInstruction& f, std::uint64_t& value) {
  if (state(e, f) == State::ASSIGNED) {
    value = f.op == FieldOp::INCREMENT ? addDelta(f, e.bits, 1) : e.bits;
    return true;
  }
  return absentWithoutPrevious(e, f, value, f.initialInteger);
}

bool Decoder::otherIntegerValue(DataSource& source, const FieldInstruction& f, PresenceMap& pmap,
                                std::uint64_t& value) {
  const auto shared = sharedOperator(
      f, pmap, value, f.initialInteger, true, [&](std::uint64_t& v) { return readTypedInteger(source, f, v); },
      [&](const Entry& e) { return f.op == FieldOp::INCREMENT ? addDelta(f, e.bits, 1) : e.bits; },
      [](Entry& e, std::uint64_t v) { e.bits = v; });
  if (shared) return *shared;
  failField("[ERR S2] Operator not applicable to an integer", f);
}

[[gnu::always_inline]] inline bool Decoder::splitDecimalValue(DataSource& source, const FieldInstruction& f,
                                                              PresenceMap& pmap, Decimal& value) {
  // Two integer fields; an absent exponent leaves the mantissa out, its
  // presence bit and dictionary entry included.
  std::uint64_t exponent;
  if (!integerValue(source, *f.exponent, pmap, exponent)) return false;
  const auto e = static_cast<std::int64_t>(exponent);
  if (!Decimal::validExponent(e)) failField("[ERR R1] Decimal exponent out of range", f);
  std::uint64_t mantissa = 0;
  integerValue(source, *f.mantissa, pmap, mantissa);
  value = Decimal(static_cast<std::int64_t>(mantissa), static_cast<std::int32_t>(e));
  return true;
}

void Decoder::decodeSegment(DataSource& source, const SegmentBody& body, PresenceMap& pmap,
                            Messages::FieldSet& out) {
  // Each field makes at most one member.
  out.makeRoom(body.fields.size());
  for (const FieldInstruction& f : body.fields) {
    // The type is tested, integers first, rather than switched on: a table of
    // jumps is one indirect branch for every field, and as the presence and
    // lengths of the values vary its history guesses it wrong far more often
    // than these tests (the build keeps the compiler from making one).
    if (f.type > ValueType::UINT64) {
      if (f.type == ValueType::DECIMAL) {
        Decimal v;
        if (f.exponent ? splitDecimalValue(source, f, pmap, v) : decimalValue(source, f, pmap, v)) {
          out.newTemplateField(f.identity).setDecimal(v);
        }
        continue;
      }
      if (f.isString()) {
        textField(source, f, pmap, out);
        continue;
      }
      if (f.type == ValueType::SEQUENCE) {
        decodeSequence(source, f, pmap, out);
        continue;
      }
      if (f.type == ValueType::GROUP) {
        decodeGroup(source, f, pmap, out);
        continue;
      }
      if (f.type == ValueType::UNDEFINED) {
        // Static references were replaced by their fields; this is a dynamic one.
        decodeTemplateRef(source, out);
        continue;
      }
    }
    std::uint64_t v;
    if (integerValue(source, f, pmap, v)) out.newTemplateField(f.identity).setUnsigned(f.type, v);
  }
}

[[gnu::always_inline]] inline void Decoder::textField(DataSource& source, const FieldInstruction& f,
                                                      PresenceMap& pmap, Messages::FieldSet& out) {
  if (f.op == FieldOp::CONSTANT && !f.optional) {
    // The member most often holds the text from the last message.
    const std::string& text = out.newTemplateField(f.identity).setText(f.type, f.initialString);
    charge(source, text.size());
    return;
  }
  if (f.op == FieldOp::DEFAULT && !f.hasInitialValue) {
    // An optional text that is mostly absent: nothing to make then.
    if (!pmap.bit()) return;
    Messages::Field& field = out.newTemplateField(f.identity);
    std::string& text = field.setString(f.type);
    if (readString(source, f, f.optional, text)) {
      charge(source, text.size());
    } else {
      out.dropLastField();
    }
    return;
  }
  Messages::Field& field = out.newTemplateField(f.identity);
  std::string& text = field.setString(f.type);
  if (stringValue(source, f, pmap, text)) {
    charge(source, text.size());
  } else {
    out.dropLastField();
  }
}

bool Decoder::decimalValue(DataSource& source, const FieldInstruction& f, PresenceMap& pmap, Decimal& value) {
  if (f.exponent) return splitDecimalValue(source, f, pmap, value);
  const auto shared = sharedOperator(
      f, pmap, value, f.initialDecimal, false, [&](Decimal& v) { return readDecimal(source, f.optional, v); },
      [](const Entry& e) { return Decimal(static_cast<std::int64_t>(e.bits), e.exponent); },
      [](Entry& e, const Decimal& v) {
        e.bits = static_cast<std::uint64_t>(v.getMantissa());
        e.exponent = v.getExponent();
      });
  if (shared) return *shared;
  if (f.op == FieldOp::DELTA) {
    Entry& e = entry(f);
    std::int64_t exponentDelta;
    if (!readInt(source, f.optional, exponentDelta)) return false;
    i128 mantissaDelta;
    readDelta(source, false, mantissaDelta);
    Decimal base;
    if (const Entry* previous = deltaBase(e, f)) {
      base = Decimal(static_cast<std::int64_t>(previous->bits), previous->exponent);
    } else if (f.hasInitialValue) {
      base = f.initialDecimal;
    }
    i128 exponent = static_cast<i128>(base.getExponent()) + exponentDelta;
    if (exponent < -63 || exponent > 63) failField("[ERR R1] Decimal exponent out of range", f);
    const i128 wide = base.getMantissa() + mantissaDelta;
    if (wide < kInt64Min || wide > kInt64Max) failField("[ERR D2] Decimal mantissa overflows int64", f);
    const auto mantissa = static_cast<std::int64_t>(wide);
    value = Decimal(mantissa, static_cast<std::int32_t>(exponent));
    assign(e, f);
    e.bits = static_cast<std::uint64_t>(mantissa);
    e.exponent = value.getExponent();
    return true;
  }
  failField("[ERR S2] Operator not applicable to a decimal", f);
}

bool Decoder::stringValue(DataSource& source, const FieldInstruction& f, PresenceMap& pmap, std::string& out) {
  const auto shared = sharedOperator(
      f, pmap, out, f.initialString, false, [&](std::string& v) { return readString(source, f, f.optional, v); },
      [](const Entry& e) -> const std::string& { return e.text; }, [](Entry& e, const std::string& v) { e.text = v; });
  if (shared) return *shared;
  return otherStringValue(source, f, pmap, out);
}

bool Decoder::otherStringValue(DataSource& source, const FieldInstruction& f, PresenceMap& pmap, std::string& out) {
  switch (f.op) {
    case FieldOp::DELTA: {
      Entry& e = entry(f);
      std::int64_t subtract;
      if (!readInt(source, f.optional, subtract)) return false;
      if (subtract < std::numeric_limits<std::int32_t>::min() || subtract > std::numeric_limits<std::int32_t>::max()) {
        failField("[ERR D2] Subtraction length overflows int32", f);
      }
      readString(source, f, false, scratch_);
      const Entry* previous = deltaBase(e, f);
      // The initial value is empty unless the file gives one.
      const std::string* base = previous ? &previous->text : &f.initialString;
      // A negative length removes from the front: -1 removes nothing.
      bool front = subtract < 0;
      std::size_t remove = static_cast<std::size_t>(front ? -(subtract + 1) : subtract);
      if (remove > base->size()) failField("[ERR D7] Subtraction length exceeds the previous value", f);
      if (front) {
        out.assign(scratch_).append(*base, remove, std::string::npos);
      } else {
        out.assign(*base, 0, base->size() - remove).append(scratch_);
      }
      assign(e, f);
      e.text = out;
      return true;
    }
    case FieldOp::TAIL: {
      Entry& e = entry(f);
      if (pmap.bit()) {
        if (!readString(source, f, f.optional, scratch_)) {
          setEmpty(e, f);
          return false;
        }
        const std::string* base = &f.initialString;
        if (state(e, f) == State::ASSIGNED) base = &e.text;
        if (scratch_.size() >= base->size()) {
          out.assign(scratch_);
        } else {
          out.assign(*base, 0, base->size() - scratch_.size()).append(scratch_);
        }
      } else {
        switch (state(e, f)) {
          case State::ASSIGNED:
            out = e.text;
            return true;
          case State::UNDEFINED:
            if (f.hasInitialValue) {
              out = f.initialString;
              break;
            }
            if (f.optional) {
              // As for copy: a later field of this key finds the entry
              // empty, not undefined with an initial value of its own.
              setEmpty(e, f);
              return false;
            }
            failField("[ERR D6] Mandatory field has no value and no previous value", f);
          case State::EMPTY:
            if (f.optional) return false;
            failField("[ERR D7] Mandatory field has an empty previous value", f);
        }
      }
      assign(e, f);
      e.text = out;
      return true;
    }
    default:
      break;
  }
  failField("[ERR S2] Operator not applicable to a string", f);
}

void Decoder::setType(const SegmentBody& body, Messages::FieldSet& out) {
  // Field sets are reused across messages: one that had a type may not keep it.
  if (!body.applicationType.empty() || !out.getApplicationType().empty()) {
    out.setApplicationType(body.applicationType, body.applicationTypeNs);
  }
}

void Decoder::decodeSequence(DataSource& source, const FieldInstruction& f, PresenceMap& pmap,
                             Messages::FieldSet& out) {
  std::uint64_t length;
  if (!integerValue(source, *f.length, pmap, length)) return;
  const SegmentBody& body = *f.body;
  Messages::Sequence& sequence = out.newTemplateField(f.identity).setSequence(f.length->identity);
  enter();
  for (std::uint64_t i = 0; i < length; ++i) {
    // Entries are made one at a time as they decode, so a huge length runs
    // out of input or of the message budget, never of memory.
    chargeSegment(source, body);
    Messages::FieldSet& entryFields = sequence.newEntry();
    setType(body, entryFields);
    PresenceMap entryMap;
    if (body.needsPresenceMap()) readPresenceMap(source, entryMap);
    decodeSegment(source, body, entryMap, entryFields);
  }
  leave();
}

void Decoder::decodeGroup(DataSource& source, const FieldInstruction& f, PresenceMap& pmap, Messages::FieldSet& out) {
  if (f.optional && !pmap.bit()) return;
  chargeSegment(source, *f.body);
  Messages::FieldSet& group = out.newTemplateField(f.identity).setGroup();
  setType(*f.body, group);
  PresenceMap groupMap;
  if (f.body->needsPresenceMap()) readPresenceMap(source, groupMap);
  enter();
  decodeSegment(source, *f.body, groupMap, group);
  leave();
}

void Decoder::decodeTemplateRef(DataSource& source, Messages::FieldSet& out) {
  // A message within the message: its own presence map and template id, its
  // fields in a group named after its template.
  enter();
  PresenceMap pmap;
  readPresenceMap(source, pmap);
  const template_id_t id = readTemplateId(source, pmap);
  const Template* tpl = findTemplate(id);
  chargeSegment(source, *tpl);
  Messages::FieldSet& nested = out.newTemplateField(tpl->identity()).setGroup();
  nested.setApplicationType(tpl->getApplicationType(), tpl->getApplicationTypeNamespace());
  decodeSegment(source, *tpl, pmap, nested);
  leave();
}

}  // namespace Codecs
}  // namespace QuickFAST
