#pragma once
// A FAST encoder for tests, driven by the same templates as the decoder: it
// turns a message given by field names and values into FAST bytes, keeping its
// own dictionaries so copy, increment, delta and tail carry over between
// messages exactly as a feed would send them.
//
//   auto registry = fasttest::loadTemplates();        // tests/data/fast/templates.xml
//   fasttest::Encoder encoder(registry);
//   std::string bytes = encoder.encode(2, {{"MsgSeqNum", 1u}, {"SendingTime", 20261214101500123ull},
//                                          {"HeartBtInt", 30}, {"DefaultApplVerID", "9"}});
//   std::string unit = fasttest::withLengthHeader(bytes);  // 4-byte LE length in front
//
// Mandatory fields with an initial value (constants, defaults, copy value=...)
// may be left out and take that value. A sequence is a list of entries
// (fasttest::Entries{{{"MDEntryType", "0"}, ...}, ...}), a group a
// fasttest::Fields. A dynamic template reference takes a fasttest::Nested (the
// template id and its fields) under the name "templateRef"; it decodes to a
// group named after that template. Values are converted to the field's type; a mandatory field
// left out, an unknown name or a value the operator cannot express throws
// QuickFAST::EncodingError. By default every message carries its template id
// and the dictionaries carry over (call reset() or setResetOnMessage(true) to
// match a decoder that resets).

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "fast/codecs/template_registry.h"
#include "fast/messages/message.h"

namespace fasttest {

class FastBytes;
struct NamedValue;
using Fields = std::vector<NamedValue>;
using Entries = std::vector<Fields>;
// A message of template `id` nested through a dynamic template reference.
struct Nested {
  QuickFAST::template_id_t id;
  Fields fields;
};

struct Value {
  std::variant<std::int64_t, std::uint64_t, std::string, QuickFAST::Decimal, Entries, Fields, Nested> v;

  Value(int x) : v(static_cast<std::int64_t>(x)) {}
  Value(long x) : v(static_cast<std::int64_t>(x)) {}
  Value(long long x) : v(static_cast<std::int64_t>(x)) {}
  Value(unsigned x) : v(static_cast<std::uint64_t>(x)) {}
  Value(unsigned long x) : v(static_cast<std::uint64_t>(x)) {}
  Value(unsigned long long x) : v(static_cast<std::uint64_t>(x)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(QuickFAST::Decimal d) : v(d) {}
  Value(Entries e) : v(std::move(e)) {}
  Value(Fields f) : v(std::move(f)) {}
  Value(Nested n) : v(std::move(n)) {}
};

struct NamedValue {
  std::string name;
  Value value;
};

// The shared test templates (tests/data/fast/templates.xml).
QuickFAST::Codecs::TemplateRegistryPtr loadTemplates();
std::string templatesPath();
// Templates from XML text.
QuickFAST::Codecs::TemplateRegistryPtr parseTemplates(const std::string& xml);

// `message` behind a 4-byte little-endian length, as the recovery server frames replies.
std::string withLengthHeader(const std::string& message);

class Encoder {
 public:
  explicit Encoder(QuickFAST::Codecs::TemplateRegistryPtr registry);

  std::string encode(QuickFAST::template_id_t templateId, const Fields& fields);
  // The same from a message model (members found by name).
  std::string encode(QuickFAST::template_id_t templateId, const QuickFAST::Messages::FieldSet& message);
  // The message model `fields` stands for, as the decoder would produce it.
  QuickFAST::Messages::Message toMessage(QuickFAST::template_id_t templateId, const Fields& fields) const;

  // Forget every dictionary value and the last template id.
  void reset();
  void setResetOnMessage(bool reset) { resetOnMessage_ = reset; }
  // Leave the template id out when it repeats (FAST allows it; decoders that
  // reset before every message cannot follow).
  void setOmitRepeatedTemplateId(bool omit) { omitRepeatedTemplateId_ = omit; }

 private:
  struct Slot;
  class Writer;

  // One message (or nested message) of `tpl`: presence map, id, fields.
  void message(const QuickFAST::Codecs::Template& tpl, const QuickFAST::Messages::FieldSet& set, FastBytes& out);

  QuickFAST::Codecs::TemplateRegistryPtr registry_;
  std::shared_ptr<std::vector<Slot>> dictionary_;
  bool resetOnMessage_ = false;
  bool omitRepeatedTemplateId_ = false;
  bool haveLastId_ = false;
  QuickFAST::template_id_t lastId_ = 0;
};

}  // namespace fasttest
