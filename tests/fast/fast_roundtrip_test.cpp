// Random messages encoded by the test encoder and decoded again, over the
// shared templates and over a template with every type and operator, with
// dictionaries carried across messages.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "fast/codecs/decoder.h"
#include "fast/common/exceptions.h"
#include "support/fast_test_encoder.h"

using namespace QuickFAST;
using Codecs::FieldInstruction;
using Codecs::FieldOp;
using Messages::Field;
using Messages::FieldSet;

namespace {

// One template pairs each field type with a mandatory and an optional field under the operators
// the codec supports, including the optional sequence S and the group Gm. The random values that
// Randomizer puts into these fields are what exercise the copy, delta, increment, default,
// constant and tail paths.
const char* kAllTypes = R"(<templates>
  <template name="All" id="50">
    <typeRef name="All" ns="test"/>
    <int32 name="I32"/><int32 name="I32o" presence="optional"/>
    <uInt32 name="U32"><copy/></uInt32><uInt32 name="U32o" presence="optional"><copy value="3"/></uInt32>
    <int64 name="I64"><delta/></int64><int64 name="I64o" presence="optional"><delta value="-5"/></int64>
    <uInt64 name="U64"><increment/></uInt64><uInt64 name="U64o" presence="optional"><increment/></uInt64>
    <uInt32 name="Udef"><default value="7"/></uInt32><uInt32 name="Udefo" presence="optional"><default/></uInt32>
    <uInt32 name="Ucon"><constant value="1"/></uInt32><uInt32 name="Ucono" presence="optional"><constant value="2"/></uInt32>
    <decimal name="D"/><decimal name="Do" presence="optional"><copy/></decimal>
    <decimal name="Dd"><delta/></decimal><decimal name="Ddo" presence="optional"><delta/></decimal>
    <decimal name="Ddef" presence="optional"><default value="1.25"/></decimal>
    <string name="A"><copy/></string><string name="Ao" presence="optional"/>
    <string name="Ad"><delta/></string><string name="Ado" presence="optional"><delta/></string>
    <string name="At"><tail/></string><string name="Ato" presence="optional"><tail value="xyz"/></string>
    <string name="Uc" charset="unicode"><delta/></string><string name="Uco" charset="unicode" presence="optional"><copy/></string>
    <byteVector name="B"/><byteVector name="Bo" presence="optional"><tail/></byteVector>
    <sequence name="S" presence="optional">
      <length name="SN"><copy/></length>
      <uInt32 name="E1"><increment/></uInt32><string name="E2" presence="optional"><default value="d"/></string>
      <group name="G" presence="optional"><int32 name="GI"><copy/></int32></group>
    </sequence>
    <group name="Gm"><string name="GS" presence="optional"/><decimal name="GD"><copy/></decimal></group>
  </template>
</templates>)";

// Builds random field sets by walking a template's instructions. Because it is seeded, a failing
// seed reproduces the same messages. tails_ holds the last value of each tail field by name, and
// counter_ feeds incremented uInt64 fields.
class Randomizer {
 public:
  explicit Randomizer(unsigned seed) : rng_(seed) {}

  // Fields are added in template order, and groups and sequences recurse through value(). An
  // optional field is left out one time in four (pick(4) == 0).
  void fill(const Codecs::SegmentBody& body, FieldSet& out) {
    for (const FieldInstruction& f : body.fields) {
      if (f.optional && pick(4) == 0) {
        // An absent tail field makes the next one start again from the initial value.
        if (f.op == FieldOp::TAIL) tails_[f.identity->name()] = f.initialString;
        continue;
      }
      // A constant decodes only to the template's value, so any other value would fail the
      // comparison after decoding.
      if (f.op == FieldOp::CONSTANT) {
        out.addField(f.identity, initial(f));
        continue;
      }
      out.addField(f.identity, value(f));
    }
  }

 private:
  // The initial integer is stored as 64 unsigned bits, so INT32 reads it as int64 first and a
  // negative initial keeps its sign. The default branch covers byte vectors.
  static Field initial(const FieldInstruction& f) {
    switch (f.type) {
      case ValueType::INT32: return Field::createInt32(static_cast<std::int32_t>(static_cast<std::int64_t>(f.initialInteger)));
      case ValueType::UINT32: return Field::createUInt32(static_cast<std::uint32_t>(f.initialInteger));
      case ValueType::INT64: return Field::createInt64(static_cast<std::int64_t>(f.initialInteger));
      case ValueType::UINT64: return Field::createUInt64(f.initialInteger);
      case ValueType::DECIMAL: return Field::createDecimal(f.initialDecimal);
      case ValueType::ASCII: return Field::createAscii(f.initialString);
      case ValueType::UTF8: return Field::createUtf8(f.initialString);
      default: return Field::createByteVector(f.initialString);
    }
  }
  // Uniform in [0, n); callers pass n of at least 1.
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
  // One in six gives 0, one in six a full 64-bit random value, one in six the maximum, and the
  // other half a value below 1000.
  std::uint64_t bits() {
    // Mostly small numbers, sometimes the edges.
    switch (pick(6)) {
      case 0: return 0;
      case 1: return std::uniform_int_distribution<std::uint64_t>()(rng_);
      case 2: return std::numeric_limits<std::uint64_t>::max();
      default: return pick(1000);
    }
  }
  // Gives zero to five letters from 'a' to 'd'. Half the byte vectors end in a zero byte, so
  // embedded NULs must survive the round trip.
  std::string text(const FieldInstruction& f, bool growOnly) {
    std::string s;
    unsigned n = pick(6);
    for (unsigned i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + pick(4)));
    if (f.type == ValueType::BYTEVECTOR && pick(2) == 0) s.push_back('\0');
    if (growOnly) {
      // A tail cannot make the value shorter than the previous one.
      auto [it, added] = tails_.emplace(f.identity->name(), f.initialString);
      (void)added;
      std::string& prev = it->second;
      // This pads a short value with the front of the previous one. For example, with prev "abcd"
      // and s "x", s becomes "abc" + "x" = "abcx": the same length, with only the end changed. A
      // value as long as prev or longer is kept as drawn.
      if (s.size() < prev.size()) s = prev.substr(0, prev.size() - s.size()) + s;
      if (s.size() < prev.size()) s = prev;
      prev = s;
    }
    return s;
  }
  // A sequence gets 0 to 3 entries, each filled from the body's instructions, under the identity
  // of its length instruction.
  Field value(const FieldInstruction& f) {
    if (f.type == ValueType::SEQUENCE) {
      auto seq = std::make_shared<Messages::Sequence>(f.length->identity);
      unsigned n = pick(4);
      for (unsigned i = 0; i < n; ++i) {
        auto entry = std::make_shared<FieldSet>();
        fill(*f.body, *entry);
        seq->addEntry(entry);
      }
      return Field::createSequence(seq);
    }
    if (f.type == ValueType::GROUP) {
      auto group = std::make_shared<FieldSet>();
      fill(*f.body, *group);
      return Field::createGroup(group);
    }
    std::uint64_t b = bits();
    switch (f.type) {
      case ValueType::INT32: return Field::createInt32(static_cast<std::int32_t>(b));
      case ValueType::UINT32: return Field::createUInt32(static_cast<std::uint32_t>(b));
      // Halving delta fields keeps the difference between any two successive values within a
      // signed 64-bit integer. For example, 0 and 2^64-1 / 2 differ by 2^63-1.
      case ValueType::INT64: return Field::createInt64(static_cast<std::int64_t>(b) / (f.op == FieldOp::DELTA ? 2 : 1));
      case ValueType::UINT64:
        // Half the time the value is the next counter_ value, so successive values are often
        // exactly one apart.
        return Field::createUInt64(f.op == FieldOp::INCREMENT && pick(2) == 0 ? ++counter_ : b / (f.op == FieldOp::DELTA ? 2 : 1));
      case ValueType::DECIMAL:
        // The mantissa is the low 32 bits halved. The exponent is pick(127) - 63, which runs from
        // -63 (pick 0) to 63 (pick 126).
        return Field::createDecimal(Decimal(static_cast<std::int32_t>(b) / 2, static_cast<std::int32_t>(pick(127)) - 63));
      case ValueType::ASCII: return Field::createAscii(text(f, f.op == FieldOp::TAIL));
      // Every UTF-8 value ends in a two-byte UTF-8 sequence, so non-ASCII bytes always cross the
      // codec.
      case ValueType::UTF8: return Field::createUtf8(text(f, false) + "\xC3\xA9");
      default: return Field::createByteVector(text(f, f.op == FieldOp::TAIL));
    }
  }

  std::mt19937_64 rng_;
  std::map<std::string, std::string> tails_;
  std::uint64_t counter_ = 0;
};

// Encodes every message into one stream before decoding any of them, with one encoder and one
// decoder. Each side's dictionaries therefore carry across messages on their own, and any
// divergence shows up as a mismatch.
void roundTrip(const Codecs::TemplateRegistryPtr& registry, unsigned seed, int messages) {
  fasttest::Encoder encoder(registry);
  // Repeated template ids are left out, so the decoder must take the id from its copy entry.
  encoder.setOmitRepeatedTemplateId(true);
  Codecs::Decoder decoder(registry);
  Randomizer random(seed);
  std::string stream;
  std::vector<std::pair<template_id_t, Messages::Message>> sent;
  for (int i = 0; i < messages; ++i) {
    // The template rotates with i. For example, with seed 3 and four templates it picks 3, 2, 1,
    // 0, 3 and so on. With kAllTypes it is always the one template.
    const auto& tpl = registry->templates()[static_cast<std::size_t>(i * 7 + seed) % registry->size()];
    Messages::Message m;
    m.setApplicationType(tpl->getApplicationType(), tpl->getApplicationTypeNamespace());
    random.fill(*tpl, m);
    stream += encoder.encode(tpl->getId(), m);
    sent.emplace_back(tpl->getId(), m);
  }
  Codecs::BufferDataSource source(stream.data(), stream.size());
  for (const auto& [id, expected] : sent) {
    Messages::Message got;
    ASSERT_EQ(decoder.decodeMessage(source, got), id) << "seed " << seed;
    ASSERT_TRUE(got == expected) << "seed " << seed << ", template " << id;
  }
  // The decoder must read exactly the bytes the encoder wrote, no more and no fewer.
  EXPECT_FALSE(source.bytesAvailable());
}

}  // namespace

// 40 seeds of 50 messages each. A failure reports its seed, and rerunning that seed gives the same
// stream.
TEST(FastRoundTripTest, EveryTypeAndOperator) {
  auto registry = fasttest::parseTemplates(kAllTypes);
  for (unsigned seed = 1; seed <= 40; ++seed) roundTrip(registry, seed, 50);
}

TEST(FastRoundTripTest, SharedTemplates) {
  auto registry = fasttest::loadTemplates();
  for (unsigned seed = 1; seed <= 20; ++seed) roundTrip(registry, seed, 100);
}

// MessageType is not among the given fields, yet it decodes as "X", so its value comes from the
// template.
TEST(FastRoundTripTest, EncoderByName) {
  auto registry = fasttest::loadTemplates();
  fasttest::Encoder encoder(registry);
  fasttest::Fields refresh = {
      {"MsgSeqNum", 10u},
      {"SendingTime", 20261214101500123ull},
      {"MDEntries", fasttest::Entries{{{"MDEntryType", "0"}, {"SecurityID", 42u}, {"MDEntryPx", Decimal(12345, -2)},
                                       {"MDEntryTime", 101500123u}, {"MarketDepth", 10u}, {"MDPriceLevel", 1u}}}}};
  std::string bytes = encoder.encode(1, refresh);
  // Both messages must decode to the same field values, even though the second is sent against the
  // dictionary state the first one left.
  bytes += encoder.encode(1, refresh);  // the second one leans on the first
  Codecs::Decoder decoder(registry);
  Codecs::BufferDataSource source(bytes.data(), bytes.size());
  Messages::Message got;
  decoder.decodeMessage(source, got);
  EXPECT_TRUE(got == encoder.toMessage(1, refresh));
  std::string type;
  EXPECT_TRUE(got.getString(Messages::FieldIdentity("MessageType"), type));
  EXPECT_EQ(type, "X");
  decoder.decodeMessage(source, got);
  EXPECT_TRUE(got == encoder.toMessage(1, refresh));
  // A field name the template lacks is refused instead of being dropped.
  EXPECT_THROW(encoder.encode(1, {{"NoSuchField", 1u}}), EncodingError);
  EXPECT_THROW(encoder.encode(2, {{"MsgSeqNum", 1u}}), EncodingError);  // mandatory fields left out
}
