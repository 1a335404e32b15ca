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
  // constants) and copied strings repeat what was read once, so without this
  // bound a few input bytes could ask for gigabytes.
  static constexpr std::size_t kDefaultMaxMessageBytes = std::size_t{16} << 20;
  void setMaxMessageBytes(std::size_t bytes) noexcept { maxMessageBytes_ = bytes; }

  struct PresenceMap {
    std::uint8_t bytes[64];
    unsigned count = 0;
    unsigned next = 0;
    bool bit() noexcept {
      unsigned i = next++;
      unsigned b = i / 7;
      return b < count && (bytes[b] & (0x40u >> (i % 7))) != 0;
    }
  };

 private:
  enum class State { UNDEFINED, ASSIGNED, EMPTY };
  struct Entry {
    std::uint32_t generation = 0;  // the value counts only in this generation
    bool empty = false;
    ValueType::Type type = ValueType::UNDEFINED;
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
  void charge(std::size_t bytes) {
    if (bytes > budget_) [[unlikely]] tooLarge();
    budget_ -= bytes;
  }
  [[noreturn]] static void tooLarge();
  void chargeSegment(const SegmentBody& body) { charge(64 + 128 * body.fields.size()); }
  void readPresenceMap(DataSource& source, PresenceMap& pmap);
  bool readUInt(DataSource& source, bool nullable, std::uint64_t& value);
  bool readInt(DataSource& source, bool nullable, std::int64_t& value);
  bool readAscii(DataSource& source, bool nullable, std::string& out);
  bool readString(DataSource& source, const FieldInstruction& f, bool nullable, std::string& out);
  bool readTypedInteger(DataSource& source, const FieldInstruction& f, std::uint64_t& value);
  bool readDecimal(DataSource& source, bool nullable, Decimal& value);

  Entry& entry(const FieldInstruction& f) noexcept { return dictionary_[f.dictionaryIndex]; }
  State state(const Entry& e, const FieldInstruction& f) const;
  void assign(Entry& e, const FieldInstruction& f) noexcept {
    e.generation = generation_;
    e.empty = false;
    e.type = f.type;
  }
  void setEmpty(Entry& e, const FieldInstruction& f) noexcept {
    e.generation = generation_;
    e.empty = true;
    e.type = f.type;
  }

  void decodeSegment(DataSource& source, const SegmentBody& body, PresenceMap& pmap, Messages::FieldSet& out);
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
  bool decimalValue(DataSource& source, const FieldInstruction& f, PresenceMap& pmap, Decimal& value);
  bool stringValue(DataSource& source, const FieldInstruction& f, PresenceMap& pmap, std::string& out);
  void decodeSequence(DataSource& source, const FieldInstruction& f, PresenceMap& pmap, Messages::FieldSet& out);
  void decodeGroup(DataSource& source, const FieldInstruction& f, PresenceMap& pmap, Messages::FieldSet& out);

  TemplateRegistryPtr registry_;
  std::vector<Entry> dictionary_;
  std::uint32_t generation_ = 1;
  bool resetOnMessage_ = false;
  bool templateIdKnown_ = false;
  template_id_t lastTemplateId_ = 0;
  std::string scratch_;
  std::size_t maxMessageBytes_ = kDefaultMaxMessageBytes;
  std::size_t budget_ = kDefaultMaxMessageBytes;
};

}  // namespace Codecs
}  // namespace QuickFAST
