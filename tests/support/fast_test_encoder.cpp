/*
 * Encodes named field values into FAST bytes for tests, writing them itself through FastBytes.
 * encode first turns Fields into a QuickFAST message with fillSet and convert, which check each
 * name and type against the template. Encoder::message then writes the presence map, the template
 * id and the body a Writer builds segment by segment. The Writer applies each field operator
 * against dictionary_, a vector of Slot indexed by dictionaryIndex, so successive encode calls on
 * one Encoder depend on each other and must be decoded in the same order. reset clears every slot
 * and the remembered template id.
 */
#include "support/fast_test_encoder.h"

#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "fast/codecs/xml_template_parser.h"
#include "fast/common/exceptions.h"
#include "support/fast_bytes.h"

namespace fasttest {

using QuickFAST::Decimal;
using QuickFAST::EncodingError;
using QuickFAST::Codecs::FieldInstruction;
using QuickFAST::Codecs::FieldOp;
using QuickFAST::Codecs::SegmentBody;
using QuickFAST::Messages::Field;
using QuickFAST::Messages::FieldIdentity;
using QuickFAST::Messages::FieldSet;
namespace ValueType = QuickFAST::ValueType;

std::string templatesPath() { return std::string(TIDEWATCH_SOURCE_DIR) + "/tests/data/fast/templates.xml"; }

QuickFAST::Codecs::TemplateRegistryPtr loadTemplates() {
  std::ifstream in(templatesPath(), std::ios::binary);
  QuickFAST::Codecs::XMLTemplateParser parser;
  return parser.parse(in);
}

QuickFAST::Codecs::TemplateRegistryPtr parseTemplates(const std::string& xml) {
  std::istringstream in(xml);
  QuickFAST::Codecs::XMLTemplateParser parser;
  return parser.parse(in);
}

// The message's size goes in front of it as a 4-byte little-endian length.
std::string withLengthHeader(const std::string& message) {
  FastBytes b;
  b.append(message).prefixLength();
  return b.str();
}

// The encoder's view of one dictionary entry.
struct Encoder::Slot {
  // UNDEFINED until the field is first seen or after reset, EMPTY after an absent value, ASSIGNED
  // holding the previous value in the member matching the field's type.
  enum State { UNDEFINED, ASSIGNED, EMPTY } state = UNDEFINED;
  // Integers of every width are kept as their 64-bit pattern; signed ones are reinterpreted when
  // compared.
  std::uint64_t bits = 0;
  Decimal decimal;
  std::string text;
};

namespace {

[[noreturn]] void fail(const std::string& what, const FieldInstruction& f) {
  throw EncodingError(what + " (field " + f.identity->name() + ")");
}

using QuickFAST::Codecs::TemplateRegistry;

// Declared ahead because fillSet and convert call each other for groups and sequences.
Field convert(const TemplateRegistry& registry, const FieldInstruction& f, const Value& value);

// Runs two passes: the first rejects any name the body lacks, and the second walks the template's
// fields in order, so the caller's order of fields does not matter.
void fillSet(const TemplateRegistry& registry, const SegmentBody& body, const Fields& fields, FieldSet& out) {
  if (!body.applicationType.empty()) out.setApplicationType(body.applicationType, body.applicationTypeNs);
  for (const NamedValue& nv : fields) {
    bool known = false;
    for (const FieldInstruction& f : body.fields) known = known || f.identity->name() == nv.name;
    if (!known) throw EncodingError("No field " + nv.name + " in the template");
  }
  for (const FieldInstruction& f : body.fields) {
    const Value* value = nullptr;
    for (const NamedValue& nv : fields) {
      // With duplicate names the last one wins.
      if (nv.name == f.identity->name()) value = &nv.value;
    }
    // A dynamic reference consumes its Nested value; the nested set is added as a group under the
    // referenced template's identity, which is how Writer::reference finds it later.
    if (value != nullptr && f.isDynamicReference()) {
      auto p = std::get_if<Nested>(&value->v);
      if (p == nullptr) throw EncodingError("A template reference takes a Nested value");
      const QuickFAST::Codecs::Template* tpl = registry.findTemplate(p->id);
      if (tpl == nullptr) throw EncodingError("Unknown template id " + std::to_string(p->id));
      auto set = std::make_shared<FieldSet>();
      set->setApplicationType(tpl->getApplicationType(), tpl->getApplicationTypeNamespace());
      fillSet(registry, *tpl, p->fields, *set);
      out.addField(tpl->identity(), Field::createGroup(set));
    } else if (f.isDynamicReference()) {
      // A reference with no value throws whether or not it is optional.
      throw EncodingError("Template reference missing");
    } else if (value != nullptr) {
      out.addField(f.identity, convert(registry, f, *value));
    } else if (!f.optional && f.hasInitialValue) {
      // Mandatory fields with an initial value (constants above all) take it
      // when the caller leaves them out.
      Value constant = f.type == ValueType::DECIMAL ? Value(f.initialDecimal)
                       : f.isString()               ? Value(f.initialString)
                                                    : Value(static_cast<unsigned long long>(f.initialInteger));
      // Signed fields get the initial value as long long, so a negative initial value passes
      // asSigned instead of failing as a huge unsigned value.
      if (f.isSigned()) constant = Value(static_cast<long long>(f.initialInteger));
      out.addField(f.identity, convert(registry, f, constant));
    }
  }
}

// Accepts either integer alternative; an unsigned value above INT64_MAX, for example 2^63, throws.
std::int64_t asSigned(const FieldInstruction& f, const Value& value) {
  if (auto p = std::get_if<std::int64_t>(&value.v)) return *p;
  if (auto p = std::get_if<std::uint64_t>(&value.v)) {
    if (*p > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) fail("Value too large", f);
    return static_cast<std::int64_t>(*p);
  }
  fail("Not an integer", f);
}

std::uint64_t asUnsigned(const FieldInstruction& f, const Value& value) {
  if (auto p = std::get_if<std::uint64_t>(&value.v)) return *p;
  if (auto p = std::get_if<std::int64_t>(&value.v)) {
    if (*p < 0) fail("Negative value for an unsigned field", f);
    return static_cast<std::uint64_t>(*p);
  }
  fail("Not an integer", f);
}

Field convert(const TemplateRegistry& registry, const FieldInstruction& f, const Value& value) {
  switch (f.type) {
    case ValueType::INT32: {
      std::int64_t v = asSigned(f, value);
      // int64 values are range-checked here, so 2147483648 throws instead of wrapping.
      if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        fail("Value out of int32 range", f);
      }
      return Field::createInt32(static_cast<std::int32_t>(v));
    }
    case ValueType::INT64:
      return Field::createInt64(asSigned(f, value));
    case ValueType::UINT32: {
      std::uint64_t v = asUnsigned(f, value);
      if (v > std::numeric_limits<std::uint32_t>::max()) fail("Value out of uInt32 range", f);
      return Field::createUInt32(static_cast<std::uint32_t>(v));
    }
    case ValueType::UINT64:
      return Field::createUInt64(asUnsigned(f, value));
    case ValueType::DECIMAL:
      // Only a Decimal alternative is accepted; an integer for a decimal field throws.
      if (auto p = std::get_if<Decimal>(&value.v)) return Field::createDecimal(*p);
      fail("Not a decimal", f);
    case ValueType::ASCII:
    case ValueType::UTF8:
    case ValueType::BYTEVECTOR: {
      auto p = std::get_if<std::string>(&value.v);
      if (p == nullptr) fail("Not a string", f);
      return f.type == ValueType::ASCII  ? Field::createAscii(*p)
             : f.type == ValueType::UTF8 ? Field::createUtf8(*p)
                                         : Field::createByteVector(*p);
    }
    case ValueType::SEQUENCE: {
      auto p = std::get_if<Entries>(&value.v);
      if (p == nullptr) fail("Not a list of entries", f);
      // The sequence is tagged with the identity of its length field.
      auto sequence = std::make_shared<QuickFAST::Messages::Sequence>(f.length->identity);
      for (const Fields& entry : *p) {
        auto set = std::make_shared<FieldSet>();
        // Each entry is checked and filled against the sequence body, so an unknown name in any
        // entry throws.
        fillSet(registry, *f.body, entry, *set);
        sequence->addEntry(set);
      }
      return Field::createSequence(sequence);
    }
    case ValueType::GROUP: {
      auto p = std::get_if<Fields>(&value.v);
      if (p == nullptr) fail("Not a group of fields", f);
      auto set = std::make_shared<FieldSet>();
      fillSet(registry, *f.body, *p, *set);
      return Field::createGroup(set);
    }
    default:
      fail("Unsupported type", f);
  }
}

}  // namespace

// Writes one segment: the presence bits it used and the bytes of its fields.
class Encoder::Writer {
 public:
  // dict_ refers to the Encoder's own dictionary, so every Writer of one Encoder reads and updates
  // the same slots.
  explicit Writer(Encoder& encoder) : encoder_(encoder), dict_(*encoder.dictionary_) {}

  // Fields are written in template order and their presence bits appended in that order; the
  // references counter picks the n-th nested message for the n-th dynamic reference.
  void segment(const SegmentBody& body, const FieldSet& set, std::vector<bool>& bits, FastBytes& out) {
    std::size_t references = 0;
    for (const FieldInstruction& f : body.fields) {
      if (f.isDynamicReference()) {
        reference(body, set, references++, out);
        continue;
      }
      const Field* value = nullptr;
      set.getField(FieldIdentity(f.identity->name(), f.identity->getNamespace()), value);
      // A field with an exponent instruction is encoded as separate exponent and mantissa fields.
      if (f.exponent) {
        decimalParts(f, value, bits, out);
      } else if (f.type == ValueType::SEQUENCE) {
        sequence(f, value, bits, out);
      } else if (f.type == ValueType::GROUP) {
        group(f, value, bits, out);
      } else {
        scalar(f, value, bits, out);
      }
    }
  }

 private:
  void sequence(const FieldInstruction& f, const Field* value, std::vector<bool>& bits, FastBytes& out) {
    if (value == nullptr) {
      if (!f.optional) fail("Mandatory sequence missing", f);
      // An absent optional sequence writes only its length field as null.
      scalar(*f.length, nullptr, bits, out);
      return;
    }
    const auto& seq = value->toSequence();
    Field length = Field::createLength(static_cast<std::uint32_t>(seq.size()));
    scalar(*f.length, &length, bits, out);
    // Each entry gets its own presence map through nested.
    for (const auto& entry : seq) nested(*f.body, *entry, out);
  }

  void group(const FieldInstruction& f, const Field* value, std::vector<bool>& bits, FastBytes& out) {
    // Only an optional group takes a presence bit in the enclosing map.
    if (f.optional) bits.push_back(value != nullptr);
    if (value == nullptr) {
      if (!f.optional) fail("Mandatory group missing", f);
      return;
    }
    nested(*f.body, value->toGroup(), out);
  }

  // The n-th dynamic reference of `body` stands for the n-th group member of
  // `set` that no group of the body names: a nested message with its own
  // presence map and template id.
  void reference(const SegmentBody& body, const FieldSet& set, std::size_t n, FastBytes& out) {
    const FieldSet* nestedSet = nullptr;
    QuickFAST::Codecs::TemplatePtr tpl;
    for (const auto& member : set) {
      if (!member.getField().isType(ValueType::GROUP)) continue;
      bool named = false;
      for (const FieldInstruction& g : body.fields) named = named || (g.type == ValueType::GROUP && g.identity->name() == member.name());
      // Groups named by the body belong to group fields, and only members whose name matches a
      // registered template count as references.
      if (named || !encoder_.registry_->findNamedTemplate(member.name(), member.identity().getNamespace(), tpl)) continue;
      if (n-- == 0) {
        nestedSet = &member.getField().toGroup();
        break;
      }
    }
    if (nestedSet == nullptr) throw EncodingError("Template reference missing");
    // Goes through Encoder::message, so the nested message has its own presence map and template
    // id and shares lastId_.
    encoder_.message(*tpl, *nestedSet, out);
  }

  // A decimal with individual operators: an int32 exponent and an int64
  // mantissa; an absent decimal sends only its (null) exponent.
  void decimalParts(const FieldInstruction& f, const Field* value, std::vector<bool>& bits, FastBytes& out) {
    if (value == nullptr) {
      scalar(*f.exponent, nullptr, bits, out);
      return;
    }
    const Decimal d = value->toDecimal();
    const Field exponent = Field::createInt32(d.getExponent());
    const Field mantissa = Field::createInt64(d.getMantissa());
    scalar(*f.exponent, &exponent, bits, out);
    scalar(*f.mantissa, &mantissa, bits, out);
  }

  // The body goes into a separate buffer first because its presence map precedes it but is only
  // known after the fields are written.
  void nested(const SegmentBody& body, const FieldSet& set, FastBytes& out) {
    std::vector<bool> bits;
    FastBytes inner;
    segment(body, set, bits, inner);
    if (body.needsPresenceMap()) out.pmap(bits);
    out.append(inner.str());
  }

  // Values as the dictionary keeps them.
  static bool sameValue(const FieldInstruction& f, const Field& v, const Slot& s) {
    // Integers are compared by 64-bit pattern, so signed and unsigned agree.
    if (f.type == ValueType::DECIMAL) return v.toDecimal() == s.decimal;
    if (f.isString()) return v.toString() == s.text;
    return v.toUInt64() == s.bits;
  }
  static bool sameInitial(const FieldInstruction& f, const Field& v) {
    if (!f.hasInitialValue) return false;
    if (f.type == ValueType::DECIMAL) return v.toDecimal() == f.initialDecimal;
    if (f.isString()) return v.toString() == f.initialString;
    return v.toUInt64() == f.initialInteger;
  }
  static void store(const FieldInstruction& f, const Field& v, Slot& s) {
    s.state = Slot::ASSIGNED;
    if (f.type == ValueType::DECIMAL) s.decimal = v.toDecimal();
    else if (f.isString()) s.text = v.toString();
    else s.bits = v.toUInt64();
  }

  // The value in its field encoding; null when absent.
  static void write(const FieldInstruction& f, const Field* v, FastBytes& out) {
    // Nullability follows only from the field being optional.
    bool nullable = f.optional;
    if (v == nullptr) {
      if (!nullable) fail("Mandatory field missing", f);
      out.nullValue();
      return;
    }
    switch (f.type) {
      case ValueType::INT32:
      case ValueType::INT64:
        nullable ? out.ni(v->toInt64()) : out.i(v->toInt64());
        break;
      case ValueType::DECIMAL: {
        Decimal d = v->toDecimal();
        // Only the exponent is nullable; the mantissa is always a plain signed integer.
        nullable ? out.ni(d.getExponent()) : out.i(d.getExponent());
        out.i(d.getMantissa());
        break;
      }
      case ValueType::ASCII:
        nullable ? out.nascii(v->toString()) : out.ascii(v->toString());
        break;
      case ValueType::UTF8:
      case ValueType::BYTEVECTOR:
        nullable ? out.nbytes(v->toString()) : out.bytes(v->toString());
        break;
      default:
        // Every other type is written as an unsigned integer.
        nullable ? out.nu(v->toUInt64()) : out.u(v->toUInt64());
        break;
    }
  }

  void scalar(const FieldInstruction& f, const Field* v, std::vector<bool>& bits, FastBytes& out) {
    // A constant may be absent even when mandatory: it writes no bytes at all.
    if (v == nullptr && !f.optional && f.op != FieldOp::CONSTANT) fail("Mandatory field missing", f);
    switch (f.op) {
      case FieldOp::NOP:
        write(f, v, out);
        return;
      case FieldOp::CONSTANT:
        // A mandatory constant writes nothing; an optional one spends only a presence bit.
        if (v != nullptr && !sameInitial(f, *v)) fail("Value differs from the constant", f);
        if (f.optional) bits.push_back(v != nullptr);
        return;
      case FieldOp::DEFAULT:
        // The bit stays clear when the value equals the initial value, or when the value is absent
        // and there is no initial value; an absent value with an initial value sets the bit and
        // writes null.
        if ((v != nullptr && sameInitial(f, *v)) || (v == nullptr && !f.hasInitialValue)) {
          bits.push_back(false);
        } else {
          bits.push_back(true);
          write(f, v, out);
        }
        return;
      case FieldOp::COPY:
      case FieldOp::INCREMENT:
      case FieldOp::TAIL:
        copyLike(f, v, bits, out);
        return;
      case FieldOp::DELTA:
        delta(f, v, out);
        return;
    }
  }

  void copyLike(const FieldInstruction& f, const Field* v, std::vector<bool>& bits, FastBytes& out) {
    Slot& s = dict_[f.dictionaryIndex];
    if (v == nullptr) {
      // An absent value clears the bit when the slot is already EMPTY or UNDEFINED without an
      // initial value; otherwise it sets the bit and writes null. Either way the slot becomes
      // EMPTY.
      if (s.state == Slot::EMPTY || (s.state == Slot::UNDEFINED && !f.hasInitialValue)) {
        bits.push_back(false);
      } else {
        bits.push_back(true);
        write(f, nullptr, out);
      }
      s.state = Slot::EMPTY;
      return;
    }
    bool implied = false;
    if (s.state == Slot::ASSIGNED) {
      if (f.op == FieldOp::INCREMENT) {
        // The decoder adds one within the field's own width.
        auto wide = [&f](std::uint64_t bits) {
          // Signed fields compare as int64, so -1 follows -2; widening to 128 bits keeps 2^64 - 1
          // + 1 from wrapping to 0. Previous 41 and value 42 imply the value, so nothing is
          // written.
          return f.isSigned() ? static_cast<__int128>(static_cast<std::int64_t>(bits)) : static_cast<__int128>(bits);
        };
        implied = wide(v->toUInt64()) == wide(s.bits) + 1;
      } else {
        implied = sameValue(f, *v, s);
      }
    } else if (s.state == Slot::UNDEFINED) {
      // An EMPTY slot never implies a value, so the value is always sent.
      implied = sameInitial(f, *v);
    }
    // A set bit means the value follows in the stream.
    bits.push_back(!implied);
    if (!implied) {
      if (f.op == FieldOp::TAIL) {
        const std::string& base = s.state == Slot::ASSIGNED ? s.text : f.initialString;
        const std::string& text = v->toString();
        std::string tail;
        // A longer text is sent whole: base "ABC" and text "ABCD" send "ABCD"; equal lengths send
        // from the first differing character, so "ABC" to "ABD" sends "D".
        if (text.size() > base.size()) {
          tail = text;
        } else if (text.size() == base.size()) {
          std::size_t p = 0;
          while (p < text.size() && text[p] == base[p]) ++p;
          // Equal to the base: send its last character again (or nothing when empty).
          if (p == text.size()) p = text.empty() ? 0 : text.size() - 1;
          tail = text.substr(p);
        } else {
          fail("A tail cannot shorten the previous value", f);
        }
        Field t = f.type == ValueType::ASCII ? Field::createAscii(tail) : Field::createByteVector(tail);
        write(f, &t, out);
      } else {
        write(f, v, out);
      }
    }
    // The slot takes the new value even when nothing was written.
    store(f, *v, s);
  }

  void delta(const FieldInstruction& f, const Field* v, FastBytes& out) {
    Slot& s = dict_[f.dictionaryIndex];
    // An absent delta field writes null and uses no presence bit; the slot keeps its previous
    // value.
    if (v == nullptr) {
      out.nullValue();
      return;
    }
    bool nullable = f.optional;
    if (f.type == ValueType::DECIMAL) {
      Decimal base = s.state == Slot::ASSIGNED ? s.decimal : (f.hasInitialValue ? f.initialDecimal : Decimal());
      Decimal d = v->toDecimal();
      // Base 10750e-2 and value 107505e-3 give exponent delta -1 and mantissa delta 96755; the
      // mantissa delta is 128 bits wide to cover opposite-signed extremes.
      std::int64_t de = static_cast<std::int64_t>(d.getExponent()) - base.getExponent();
      const __int128 dm = static_cast<__int128>(d.getMantissa()) - base.getMantissa();
      nullable ? out.ni(de) : out.i(de);
      out.wi(dm);
    } else if (f.isString()) {
      const std::string& base = s.state == Slot::ASSIGNED ? s.text : f.initialString;
      const std::string& text = v->toString();
      std::size_t prefix = 0;
      while (prefix < base.size() && prefix < text.size() && base[prefix] == text[prefix]) ++prefix;
      std::size_t suffix = 0;
      while (suffix < base.size() && suffix < text.size() &&
             base[base.size() - 1 - suffix] == text[text.size() - 1 - suffix]) {
        ++suffix;
      }
      std::int64_t subtract;
      std::string diff;
      // When the common suffix is longer, the front is replaced: base "ABCD" and text "XBCD" give
      // suffix 3, subtract -(4 - 3) - 1 = -2 and diff "X". Otherwise "ABCD" to "ABXY" gives prefix
      // 2, subtract 2 and diff "XY".
      if (suffix > prefix) {  // change the front
        subtract = -static_cast<std::int64_t>(base.size() - suffix) - 1;
        diff = text.substr(0, text.size() - suffix);
      } else {
        subtract = static_cast<std::int64_t>(base.size() - prefix);
        diff = text.substr(prefix);
      }
      nullable ? out.ni(subtract) : out.i(subtract);
      if (f.type == ValueType::ASCII) out.ascii(diff);
      else out.bytes(diff);
    } else {
      // The base is the previous value, else the initial value, else 0.
      std::uint64_t base = s.state == Slot::ASSIGNED ? s.bits : (f.hasInitialValue ? f.initialInteger : 0);
      // Signed fields reinterpret the stored pattern as int64; unsigned 2^64 - 1 after 0 gives a
      // delta that needs more than 64 bits.
      __int128 d = f.isSigned() ? static_cast<__int128>(v->toInt64()) - static_cast<std::int64_t>(base)
                                : static_cast<__int128>(v->toUInt64()) - static_cast<__int128>(base);
      // The delta may need more bits than the field: the wire takes it.
      nullable ? out.nwi(d) : out.wi(d);
    }
    store(f, *v, s);
  }

  Encoder& encoder_;
  std::vector<Slot>& dict_;
};

Encoder::Encoder(QuickFAST::Codecs::TemplateRegistryPtr registry)
    : registry_(std::move(registry)), dictionary_(std::make_shared<std::vector<Slot>>()) {
  // The registry must be finalized before dictionarySize is read; each slot starts UNDEFINED.
  if (!registry_->isFinalized()) registry_->finalize();
  dictionary_->resize(registry_->dictionarySize());
}

void Encoder::reset() {
  for (Slot& s : *dictionary_) s = Slot();
  haveLastId_ = false;
}

// Builds the message that encode writes, checking every name and value type against the template
// first.
QuickFAST::Messages::Message Encoder::toMessage(QuickFAST::template_id_t templateId, const Fields& fields) const {
  const QuickFAST::Codecs::Template* tpl = registry_->findTemplate(templateId);
  if (tpl == nullptr) throw EncodingError("Unknown template id " + std::to_string(templateId));
  QuickFAST::Messages::Message message;
  message.setApplicationType(tpl->getApplicationType(), tpl->getApplicationTypeNamespace());
  fillSet(*registry_, *tpl, fields, message);
  return message;
}

std::string Encoder::encode(QuickFAST::template_id_t templateId, const Fields& fields) {
  return encode(templateId, toMessage(templateId, fields));
}

std::string Encoder::encode(QuickFAST::template_id_t templateId, const FieldSet& message) {
  const QuickFAST::Codecs::Template* tpl = registry_->findTemplate(templateId);
  if (tpl == nullptr) throw EncodingError("Unknown template id " + std::to_string(templateId));
  // The dictionary is cleared before the message is written, so a Reset message itself is encoded
  // against empty slots.
  if (resetOnMessage_ || tpl->getReset()) reset();
  FastBytes out;
  this->message(*tpl, message, out);
  return out.str();
}

void Encoder::message(const QuickFAST::Codecs::Template& tpl, const FieldSet& set, FastBytes& out) {
  // The template id is a copy field of its own, shared by messages and the
  // messages nested in them, so it is settled before the fields.
  std::vector<bool> bits;
  // The id is left out only when omitRepeatedTemplateId_ is set and the last template this Encoder
  // wrote, nested ones included, had the same id.
  const bool sendId = !(omitRepeatedTemplateId_ && haveLastId_ && lastId_ == tpl.getId());
  bits.push_back(sendId);
  // Recorded before the body, so nested messages compare their ids with this one.
  haveLastId_ = true;
  lastId_ = tpl.getId();
  FastBytes body;
  Writer writer(*this);
  writer.segment(tpl, set, bits, body);
  // The presence map is written only now, after the body has added its bits behind the template-id
  // bit.
  out.pmap(bits);
  if (sendId) out.u(tpl.getId());
  out.append(body.str());
}

}  // namespace fasttest
