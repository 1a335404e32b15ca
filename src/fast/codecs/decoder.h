#pragma once
// The FAST 1.1 decoder: presence maps, stop-bit integers, the field operators
// and their dictionaries, over the templates of a registry.
//
//   Decoder decoder(registry);
//   decoder.setResetOnMessage(true);           // no message depends on an earlier one
//   BufferDataSource source(bytes, size);
//   Messages::Message message;
//   template_id_t id = decoder.decodeMessage(source, message);  // throws DecodingError
//
// Bytes that do not decode (truncated, unknown template id, overlong or
// overflowing integers, a missing mandatory value) raise DecodingError; no
// byte outside the source is read and allocation grows only with input read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fast/codecs/data_source.h"
#include "fast/codecs/template_registry.h"
#include "fast/common/types.h"
#include "fast/messages/message.h"

namespace QuickFAST {
namespace Codecs {

class Decoder {
 public:
  explicit Decoder(TemplateRegistryPtr registry);

  // Reset the whole context before every message.
  void setResetOnMessage(bool reset) noexcept { resetOnMessage_ = reset; }
  bool getResetOnMessage() const noexcept { return resetOnMessage_; }
  // Every dictionary value becomes undefined and the template id is forgotten.
  void reset() noexcept;

  // Decodes the next message of `source` into `message` (cleared first) and
  // returns its template id. Throws DecodingError.
  template_id_t decodeMessage(DataSource& source, Messages::Message& message);

  const TemplateRegistryPtr& registry() const noexcept { return registry_; }

  // What one decoded message may hold: string bytes plus a share for every
  // sequence entry and group. Entries can take no input bytes at all (all
  // constants) and copied strings repeat what was read once, so without a
  // bound a few input bytes could ask for gigabytes. A message may take this
  // much plus kBytesPerInputByte for every byte of input it spans: a few bytes
  // get no further than the floor, while a list of 100,000 entries, which
  // takes at least a byte of input per entry, goes through.
  static constexpr std::size_t kDefaultMaxMessageBytes = std::size_t{16} << 20;
  static constexpr std::size_t kBytesPerInputByte = 4096;
  void setMaxMessageBytes(std::size_t bytes) noexcept { maxMessageBytes_ = bytes; }

  // Groups, sequences and the messages dynamic template references nest in
  // messages: a message nested deeper than this is refused (each level costs
  // stack, in the decoder and in whatever walks the message). The registry
  // refuses a template deeper than this, so only dynamic references reach it.
  static constexpr unsigned kMaxNesting = TemplateRegistry::kMaxNesting;

  // The bits of a presence map, handed out highest first. Up to nine bytes
  // (63 bits) sit in one word, followed by a one bit that marks their end,
  // so taking a bit is a shift and the word is used up when only the mark is
  // left; bits past the map's end are zero.
  struct PresenceMap {
    static constexpr std::uint64_t kUsedUp = std::uint64_t{1} << 63;
    std::uint8_t bytes[64];
    unsigned count = 0;
    unsigned next = 0;             // byte to load into the word next
    std::uint64_t word = kUsedUp;  // the next bits, from bit 63 down, then the mark
    bool bit() noexcept {
      // The mark alone shifts out to nothing: no bits are left in the word.
      std::uint64_t rest = word << 1;
      if (rest == 0) [[unlikely]] {
        refill();
        rest = word << 1;
      }
      const bool set = (word >> 63) != 0;
      word = rest;
      return set;
    }
    void refill() noexcept {
      word = 1;
      for (unsigned i = 0; i < 9; ++i, ++next) {
        if (next < count) word |= static_cast<std::uint64_t>(bytes[next] & 0x7f) << (57 - 7 * i);
      }
    }
  };

 private:
  enum class State { UNDEFINED, ASSIGNED, EMPTY };
  // An entry's state is one word, so that "holds a value a field of this
  // very type set in this generation" is one comparison: the generation in
  // the high half (the value counts only in the decoder's current one), the
  // type of the field that set it last above the lowest bit, and that bit
  // set when the entry is empty.
  struct Entry {
    std::uint64_t tag = 0;
    std::uint64_t bits = 0;
    std::int32_t exponent = 0;
    std::string text;
  };

  // The next byte; the end of the data is a decoding error.
  std::uint8_t byte(DataSource& source) {
    unsigned char b;
    if (!source.getByte(b)) [[unlikely]] endOfData();
    return b;
  }
  [[noreturn]] static void endOfData();
  void charge(DataSource& source, std::size_t bytes) {
    if (bytes > budget_) [[unlikely]] grant(source, bytes);
    budget_ -= bytes;
  }
  // Widens the budget by what the input read so far allows, or throws.
  void grant(DataSource& source, std::size_t bytes);
  [[noreturn]] static void tooLarge();
  void chargeSegment(DataSource& source, const SegmentBody& body);
  void readPresenceMap(DataSource& source, PresenceMap& pmap);
  template_id_t readTemplateId(DataSource& source, PresenceMap& pmap);
  // The template of an id, or DecodingError D9.
  const Template* findTemplate(template_id_t id);
  bool readUInt(DataSource& source, bool nullable, std::uint64_t& value);
  bool readInt(DataSource& source, bool nullable, std::int64_t& value);
  // A delta: a signed integer that may need more bits than any field type.
  bool readDelta(DataSource& source, bool nullable, __int128& value);
  bool readAscii(DataSource& source, bool nullable, std::string& out);
  // The special forms of an ascii text read with a leading zero byte.
  static bool leadingZeroAscii(bool nullable, std::string& out);
  // Ascii, unicode or a byte vector.
  bool readString(DataSource& source, const FieldInstruction& f, bool nullable, std::string& out);
  bool readBytes(DataSource& source, const FieldInstruction& f, bool nullable, std::string& out);
  bool readTypedInteger(DataSource& source, const FieldInstruction& f, std::uint64_t& value);
  bool readDecimal(DataSource& source, bool nullable, Decimal& value);

  Entry& entry(const FieldInstruction& f) noexcept { return dictionary_[f.dictionaryIndex]; }
  State state(const Entry& e, const FieldInstruction& f) const;
  // A sequence length is a uInt32 field: it may share an entry with one.
  static ValueType::Type entryType(ValueType::Type type) noexcept {
    return type == ValueType::LENGTH ? ValueType::UINT32 : type;
  }
  // Whether the entry holds a value set by a field of f's very type in this
  // generation: the common case, which needs no other test. A length and a
  // uInt32 sharing the entry take the road of state().
  bool holdsOwnValue(const Entry& e, const FieldInstruction& f) const noexcept { return e.tag == assignedTag(f); }
  std::uint64_t assignedTag(const FieldInstruction& f) const noexcept {
    return generationTag_ | (static_cast<std::uint64_t>(f.type) << 1);
  }
  static constexpr std::uint64_t kEmptyBit = 1;
  void assign(Entry& e, const FieldInstruction& f) noexcept { e.tag = assignedTag(f); }
  void setEmpty(Entry& e, const FieldInstruction& f) noexcept { e.tag = assignedTag(f) | kEmptyBit; }

  void decodeSegment(DataSource& source, const SegmentBody& body, PresenceMap& pmap, Messages::FieldSet& out);
  // A text field (ascii, unicode or byte vector) into a new member of `out`.
  void textField(DataSource& source, const FieldInstruction& f, PresenceMap& pmap, Messages::FieldSet& out);
  // The operators every field type treats alike: none, constant, default and
  // copy (and increment, when `restore` applies it). `read` reads a value
  // from the stream, `restore` gives the value an assigned entry holds and
  // `keep` stores one in it. Empty when the operator is the type's own.
  template <typename T, typename Read, typename Restore, typename Keep>
  std::optional<bool> sharedOperator(const FieldInstruction& f, PresenceMap& pmap, T& value, const T& initial,
                                     bool allowsIncrement, Read&& read, Restore&& restore, Keep&& keep);
  // The entry a delta applies to: null while undefined (the initial value or
  // the type's zero serves), an error when empty.
  const Entry* deltaBase(Entry& e, const FieldInstruction& f) const;
  bool integerValue(DataSource& source, const FieldInstruction& f, PresenceMap& pmap, std::uint64_t& value);
  // An absent copy or increment field whose entry holds no value: the
  // initial value (true), nothing (false) or an error.
  template <typename T>
  bool absentWithoutPrevious(Entry& e, const FieldInstruction& f, T& value, const T& initial);
  // An absent copy or increment integer whose entry holdsOwnValue() did not
  // find a value in: one set by a field of the other type of the pair
  // (length, uInt32), the initial value, nothing or an error.
  bool absentInteger(Entry& e, const FieldInstruction& f, std::uint64_t& value);
  // Integer fields with no operator, constant or default.
  bool otherIntegerValue(DataSource& source, const FieldInstruction& f, PresenceMap& pmap, std::uint64_t& value);
  // A decimal whose exponent and mantissa have operators of their own.
  bool splitDecimalValue(DataSource& source, const FieldInstruction& f, PresenceMap& pmap, Decimal& value);
  bool decimalValue(DataSource& source, const FieldInstruction& f, PresenceMap& pmap, Decimal& value);
  bool stringValue(DataSource& source, const FieldInstruction& f, PresenceMap& pmap, std::string& out);
  // Delta and tail.
  bool otherStringValue(DataSource& source, const FieldInstruction& f, PresenceMap& pmap, std::string& out);
  void decodeSequence(DataSource& source, const FieldInstruction& f, PresenceMap& pmap, Messages::FieldSet& out);
  void decodeGroup(DataSource& source, const FieldInstruction& f, PresenceMap& pmap, Messages::FieldSet& out);
  void decodeTemplateRef(DataSource& source, Messages::FieldSet& out);
  // One level down (a group, a sequence's entries, a nested message), or
  // DecodingError past kMaxNesting; leave() goes back up. A message that
  // fails leaves the count behind: decodeMessage starts it afresh.
  void enter() {
    if (++nesting_ > kMaxNesting) [[unlikely]] tooDeep();
  }
  void leave() noexcept { --nesting_; }
  [[noreturn]] static void tooDeep();
  // A group or entry gets its segment's application type, if it has one.
  static void setType(const SegmentBody& body, Messages::FieldSet& out);

  TemplateRegistryPtr registry_;
  std::vector<Entry> dictionary_;
  std::uint32_t generation_ = 1;
  std::uint64_t generationTag_ = std::uint64_t{1} << 32;  // generation_ where an entry's tag has it
  bool resetOnMessage_ = false;
  bool templateIdKnown_ = false;
  template_id_t lastTemplateId_ = 0;
  std::string scratch_;
  std::size_t maxMessageBytes_ = kDefaultMaxMessageBytes;
  std::size_t budget_ = kDefaultMaxMessageBytes;   // left of what is granted
  std::size_t granted_ = kDefaultMaxMessageBytes;  // for the message so far
  std::size_t messageStart_ = 0;                   // source position of the message
  unsigned nesting_ = 0;  // levels the field being decoded stands below the message's
  const Template* cachedTemplate_ = nullptr;
};

}  // namespace Codecs
}  // namespace QuickFAST
