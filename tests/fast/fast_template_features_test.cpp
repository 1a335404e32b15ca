// Template features beyond single fields, against bytes written by hand:
// decimals whose parts take their own presence bits, static and dynamic
// template references, application types of groups and sequences choosing
// the type dictionary, sequence lengths sharing a uInt32 entry, keys qualified
// by namespace, and the per-message size bound. Each runs a few messages
// through one decoder, so dictionary state carries from one to the next.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fast/codecs/decoder.h"
#include "fast/common/exceptions.h"
#include "support/fast_bytes.h"
#include "support/fast_test_encoder.h"

using fasttest::FastBytes;
using QuickFAST::DecodingError;
using QuickFAST::Codecs::BufferDataSource;
using QuickFAST::Codecs::Decoder;
using QuickFAST::Messages::Field;
using QuickFAST::Messages::FieldIdentity;
using QuickFAST::Messages::FieldSet;
using QuickFAST::Messages::Message;
using QuickFAST::Messages::Sequence;

namespace {

// Decodes one whole message of `b`; all of `b` must be used.
Message decode(Decoder& decoder, const FastBytes& b, QuickFAST::template_id_t* id = nullptr) {
  BufferDataSource source(b.data(), b.size());
  Message m;
  QuickFAST::template_id_t got = decoder.decodeMessage(source, m);
  if (id != nullptr) *id = got;
  EXPECT_FALSE(source.bytesAvailable()) << "bytes left over";
  return m;
}

// "name=value" for every member, in order; groups and sequences in brackets.
std::string text(const FieldSet& set) {
  std::string out;
  for (const auto& member : set) {
    if (!out.empty()) out += ' ';
    out += member.name() + '=';
    const Field& f = member.getField();
    if (f.isType(QuickFAST::ValueType::GROUP)) {
      out += '{' + text(f.toGroup()) + '}';
    } else if (f.isType(QuickFAST::ValueType::SEQUENCE)) {
      out += '[';
      for (const auto& entry : f.toSequence()) out += '{' + text(*entry) + '}';
      out += ']';
    } else if (f.isType(QuickFAST::ValueType::DECIMAL)) {
      out += f.toDecimal().toString();
    } else if (f.isString()) {
      out += f.toString();
    } else if (f.isType(QuickFAST::ValueType::INT32) || f.isType(QuickFAST::ValueType::INT64)) {
      out += std::to_string(f.toInt64());
    } else {
      out += std::to_string(f.toUInt64());
    }
  }
  return out;
}

std::string error(Decoder& decoder, const FastBytes& b) {
  try {
    decode(decoder, b);
  } catch (const DecodingError& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(FastTemplateFeaturesTest, DecimalPartsTakeTheirOwnPresenceBitsInOrder) {
  Decoder decoder(fasttest::parseTemplates(R"(<templates><template name="T" id="1">
      <decimal name="P"><exponent><copy/></exponent><mantissa><copy/></mantissa></decimal>
      <decimal name="Q" presence="optional"><exponent/><mantissa><copy/></mantissa></decimal>
      <uInt32 name="G"><copy/></uInt32>
    </template></templates>)"));
  // Bits: id, P exponent, P mantissa, Q mantissa (only when Q's exponent is not null), G.
  EXPECT_EQ(text(decode(decoder, FastBytes().pmap({1, 1, 1, 1, 1}).u(1).i(-2).i(150).ni(-2).i(7).u(3))),
            "P=1.50 Q=0.07 G=3");
  // P's mantissa changes alone; Q is null, so no bit of its mantissa: the next bit is G's.
  EXPECT_EQ(text(decode(decoder, FastBytes().pmap({1, 0, 1, 1}).u(1).i(175).ni(std::nullopt).u(4))),
            "P=1.75 G=4");
  // P's exponent changes alone; Q's mantissa keeps 7 from the first message.
  EXPECT_EQ(text(decode(decoder, FastBytes().pmap({1, 1, 0, 0, 0}).u(1).i(-1).ni(0))), "P=17.5 Q=7 G=4");
  // The exponent and mantissa entries are the decimal's own, apart from an
  // integer field of the same name.
  Decoder shared(fasttest::parseTemplates(R"(<templates><template name="T" id="1">
      <int32 name="P"><copy/></int32>
      <decimal name="P" ns="x"><exponent><copy/></exponent><mantissa><copy/></mantissa></decimal>
    </template></templates>)"));
  EXPECT_EQ(text(decode(shared, FastBytes().pmap({1, 1, 1, 1}).u(1).i(5).i(-1).i(3))), "P=5 P=0.3");
  EXPECT_EQ(text(decode(shared, FastBytes().pmap({1, 0, 0, 0}).u(1))), "P=5 P=0.3");
}

TEST(FastTemplateFeaturesTest, StaticTemplateReferenceDecodesInPlace) {
  // The header is defined after its first use; its fields share the
  // presence map of the template that names it.
  auto registry = fasttest::parseTemplates(R"(<templates>
    <template name="Quote" id="11">
      <string name="MessageType"><constant value="S"/></string>
      <templateRef name="Header"/>
      <uInt32 name="Px"><copy/></uInt32>
    </template>
    <template name="Header" id="10">
      <uInt32 name="MsgSeqNum"><increment/></uInt32>
      <uInt64 name="SendingTime"><delta/></uInt64>
    </template>
  </templates>)");
  Decoder decoder(registry);
  QuickFAST::template_id_t id = 0;
  EXPECT_EQ(text(decode(decoder, FastBytes().pmap({1, 1, 1}).u(11).u(100).i(20261214).u(5), &id)),
            "MessageType=S MsgSeqNum=100 SendingTime=20261214 Px=5");
  EXPECT_EQ(id, 11u);
  // No template id (copied), sequence number incremented, time delta 1, price copied.
  EXPECT_EQ(text(decode(decoder, FastBytes().pmap({0, 0, 0}).i(1), &id)),
            "MessageType=S MsgSeqNum=101 SendingTime=20261215 Px=5");
  EXPECT_EQ(id, 11u);
  // The header decoded alone uses the same global entries.
  EXPECT_EQ(text(decode(decoder, FastBytes().pmap({1, 0}).u(10).i(2))), "MsgSeqNum=102 SendingTime=20261217");
  EXPECT_EQ(registry->findTemplate(11)->presenceBits, 2u);
}

TEST(FastTemplateFeaturesTest, DynamicTemplateReferenceNestsAMessage) {
  Decoder decoder(fasttest::parseTemplates(R"(<templates>
    <template name="Outer" id="20"><typeRef name="Wrapper"/>
      <uInt32 name="A"><copy/></uInt32><templateRef/><uInt32 name="B"><copy/></uInt32>
    </template>
    <template name="Inner" id="21"><typeRef name="Payload"/><uInt32 name="X"><copy/></uInt32></template>
  </templates>)"));
  // Outer bits: id, A, B; the nested message has its own map (id, X) between A and B.
  Message m = decode(decoder, FastBytes().pmap({1, 1, 1}).u(20).u(1).pmap({1, 1}).u(21).u(7).u(2));
  EXPECT_EQ(text(m), "A=1 Inner={X=7} B=2");
  const FieldSet* inner = nullptr;
  ASSERT_TRUE(m.getGroup(FieldIdentity("Inner"), inner));
  EXPECT_EQ(inner->getApplicationType(), "Payload");
  EXPECT_EQ(m.getApplicationType(), "Wrapper");
  // Copies carry over inside the nested message too.
  EXPECT_EQ(text(decode(decoder, FastBytes().pmap({1, 0, 0}).u(20).pmap({1, 0}).u(21))), "A=1 Inner={X=7} B=2");
  // The template id is one copy entry for messages and nested messages: a
  // message without an id repeats the last one given, the nested Inner's.
  QuickFAST::template_id_t id = 0;
  EXPECT_EQ(text(decode(decoder, FastBytes().pmap({0, 1}).u(8), &id)), "X=8");
  EXPECT_EQ(id, 21u);
  EXPECT_EQ(error(decoder, FastBytes().pmap({1, 0, 0}).u(20).pmap({1}).u(99)), "[ERR D9] Unknown template id 99");
  // Nested without end: Outer in Outer in Outer... is cut off, not a stack overflow.
  FastBytes deep;
  deep.pmap({1, 0, 0}).u(20);
  for (int i = 0; i < 100; ++i) deep.pmap({1, 0, 0}).u(20);
  EXPECT_EQ(error(decoder, deep), "Template references nested deeper than the decoder accepts");
}

TEST(FastTemplateFeaturesTest, TypeRefInGroupsAndSequencesChoosesTheTypeDictionary) {
  Decoder decoder(fasttest::parseTemplates(R"(<templates>
    <template name="T" id="30" dictionary="type"><typeRef name="Trade"/>
      <uInt32 name="Px"><delta/></uInt32>
      <sequence name="Legs"><typeRef name="Leg"/><length name="N"/><uInt32 name="Px"><delta/></uInt32></sequence>
      <group name="G"><uInt32 name="Px"><delta/></uInt32></group>
    </template>
  </templates>)"));
  // Px 100 in Trade; the legs' Px start from nothing in Leg (5, then 6); the
  // group has no typeRef of its own, so its Px continues Trade's (101).
  Message m = decode(decoder, FastBytes().pmap({1}).u(30).i(100).u(2).i(5).i(1).i(1));
  EXPECT_EQ(text(m), "Px=100 Legs=[{Px=5}{Px=6}] G={Px=101}");
  const Sequence* legs = nullptr;
  ASSERT_TRUE(m.getSequence(FieldIdentity("Legs"), legs));
  EXPECT_EQ((*legs)[0]->getApplicationType(), "Leg");
  EXPECT_EQ(text(decode(decoder, FastBytes().pmap({1}).u(30).i(0).u(1).i(0).i(-1))), "Px=101 Legs=[{Px=6}] G={Px=100}");
}

// A typeRef's name is qualified by the namespace of the element it stands in,
// unless it gives its own: under templates of the namespaces X and Y the one
// name T is two application types, X:T and Y:T, with a type dictionary each;
// so for a group's or a sequence's own typeRef. The field a is in the empty
// namespace everywhere: only the type tells the entries apart.
TEST(FastTemplateFeaturesTest, TypeRefNameTakesTheEnclosingNamespace) {
  auto registry = fasttest::parseTemplates(R"(<templates dictionary="type">
    <template name="T1" id="1" ns="X"><typeRef name="T"/>
      <uInt32 name="a" ns="" presence="optional"><copy/></uInt32></template>
    <template name="T2" id="2" ns="Y"><typeRef name="T"/>
      <uInt32 name="a" ns="" presence="optional"><copy/></uInt32></template>
    <template name="T3" id="3" ns="Y"><typeRef name="T" ns="X"/>
      <uInt32 name="a" ns="" presence="optional"><copy/></uInt32></template>
    <template name="G" id="4">
      <group name="g" ns="X"><typeRef name="E"/><uInt32 name="a" ns="" presence="optional"><copy/></uInt32></group>
      <group name="h" ns="Y"><typeRef name="E"/><uInt32 name="a" ns="" presence="optional"><copy/></uInt32></group>
      <sequence name="s" ns="X"><typeRef name="E"/><length name="n"/>
        <uInt32 name="a" ns="" presence="optional"><copy/></uInt32></sequence>
      <sequence name="t" ns="Y"><typeRef name="E"/><length name="n"/>
        <uInt32 name="a" ns="" presence="optional"><copy/></uInt32></sequence>
    </template>
  </templates>)");
  Decoder decoder(registry);
  // T1 with a = 5 (nullable 6) into X:T.
  const FastBytes t1 = FastBytes().pmap({1, 1}).u(1).nu(5);
  EXPECT_EQ(t1.vec(), (std::vector<unsigned char>{0xe0, 0x81, 0x86}));
  EXPECT_EQ(text(decode(decoder, t1)), "a=5");
  // T2's a is absent from its presence map: Y:T has no value, so a is absent.
  const FastBytes t2 = FastBytes().pmap({1, 0}).u(2);
  EXPECT_EQ(t2.vec(), (std::vector<unsigned char>{0xc0, 0x82}));
  EXPECT_EQ(text(decode(decoder, t2)), "");
  // T3 names X:T itself and copies T1's value.
  EXPECT_EQ(text(decode(decoder, FastBytes().pmap({1, 0}).u(3))), "a=5");
  // g (X:E) sets a = 7; h (Y:E) finds nothing; one entry of s (X:E) copies
  // g's 7; one entry of t (Y:E) has nothing either.
  const FastBytes g = FastBytes().pmap({1}).u(4).pmap({1}).nu(7).pmap({0}).u(1).pmap({0}).u(1).pmap({0});
  EXPECT_EQ(g.vec(), (std::vector<unsigned char>{0xc0, 0x84, 0xc0, 0x88, 0x80, 0x81, 0x80, 0x81, 0x80}));
  EXPECT_EQ(text(decode(decoder, g)), "g={a=7} h={} s=[{a=7}] t=[{}]");
  // Messages still show the type as the typeRef gives it.
  EXPECT_EQ(registry->findTemplate(1)->getApplicationTypeNamespace(), "");
  EXPECT_EQ(registry->findTemplate(3)->getApplicationTypeNamespace(), "X");
}

// The length of a sequence stands inside it, after its typeRef: a length of
// a sequence with an application type of its own keys in that type.
TEST(FastTemplateFeaturesTest, SequenceLengthIsOfTheSequencesApplicationType) {
  Decoder decoder(fasttest::parseTemplates(R"(<templates>
    <template name="T" id="1" dictionary="type">
      <sequence name="a"><typeRef name="S"/><length name="n"><increment/></length><uInt32 name="x"/></sequence>
      <sequence name="b"><length name="n"><delta/></length><uInt32 name="y"/></sequence>
    </template>
  </templates>)"));
  // a's length 1 goes to S's entry; b's delta starts from nothing: 0 + 1.
  const FastBytes first = FastBytes().pmap({1, 1}).u(1).u(1).u(5).i(1).u(6);
  EXPECT_EQ(first.vec(), (std::vector<unsigned char>{0xe0, 0x81, 0x81, 0x85, 0x81, 0x86}));
  EXPECT_EQ(text(decode(decoder, first)), "a=[{x=5}] b=[{y=6}]");
  // a's length increments its own 1, b's adds nothing to its own 1.
  EXPECT_EQ(text(decode(decoder, FastBytes().pmap({1, 0}).u(1).u(5).u(6).i(0).u(7))),
            "a=[{x=5}{x=6}] b=[{y=7}]");
}

// An ns on a group or sequence is the namespace of every name inside (a
// sequence's length too), so their keys are not those of the same names
// outside; a nested element that gives its own keeps it.
TEST(FastTemplateFeaturesTest, NamespaceOfAGroupOrSequenceReachesTheNamesInside) {
  Decoder group(fasttest::parseTemplates(R"(<templates><template name="T" id="1">
      <uInt32 name="a"><copy/></uInt32>
      <group name="g" ns="X">
        <uInt32 name="a" presence="optional"><copy/></uInt32>
        <uInt32 name="b" ns=""><copy key="a"/></uInt32>
      </group>
    </template></templates>)"));
  const FastBytes first = FastBytes().pmap({1, 1}).u(1).u(5).pmap({0, 0});
  EXPECT_EQ(first.vec(), (std::vector<unsigned char>{0xe0, 0x81, 0x85, 0x80}));
  // X's a has no value yet; b, keyed in the empty namespace, copies the outer a.
  EXPECT_EQ(text(decode(group, first)), "a=5 g={b=5}");
  EXPECT_EQ(text(decode(group, FastBytes().pmap({1, 0}).u(1).pmap({1, 0}).nu(7))), "a=5 g={a=7 b=5}");
  EXPECT_EQ(text(decode(group, FastBytes().pmap({1, 0}).u(1).pmap({0, 0}))), "a=5 g={a=7 b=5}");

  auto registry = fasttest::parseTemplates(R"(<templates><template name="T" id="1">
      <uInt32 name="a"><copy/></uInt32>
      <uInt32 name="n"><copy/></uInt32>
      <sequence name="s" ns="X">
        <length name="n"><copy value="1"/></length>
        <uInt32 name="a" presence="optional"><copy/></uInt32>
      </sequence>
    </template></templates>)");
  Decoder sequence(registry);
  // The length X:n takes its initial 1, not the outer n's 2; X:a is absent.
  EXPECT_EQ(text(decode(sequence, FastBytes().pmap({1, 1, 1, 0}).u(1).u(5).u(2).pmap({0}))), "a=5 n=2 s=[{}]");
  EXPECT_EQ(text(decode(sequence, FastBytes().pmap({1, 0, 0, 1}).u(1).u(3).pmap({1}).nu(7).pmap({0}).pmap({0}))),
            "a=5 n=2 s=[{a=7}{a=7}{a=7}]");
  EXPECT_EQ(text(decode(sequence, FastBytes().pmap({1, 0, 0, 0}).u(1).pmap({0}).pmap({0}).pmap({0}))),
            "a=5 n=2 s=[{a=7}{a=7}{a=7}]");
  const auto& fields = registry->findTemplate(1)->fields;
  EXPECT_EQ(fields[2].length->identity->getNamespace(), "X");
  EXPECT_EQ(fields[2].body->fields[0].identity->getNamespace(), "X");
}

TEST(FastTemplateFeaturesTest, SequenceLengthSharesAUInt32Entry) {
  // A copied or incremented count takes on from a value the length set, and
  // the length from one the count set.
  struct Case {
    const char* countOperator;
    std::vector<std::pair<FastBytes, std::string>> messages;
  };
  const std::vector<Case> cases = {
      {"<copy/>",
       {{FastBytes().pmap({1, 1, 0}).u(1).u(2).u(7).u(8), "Count=2 S=[{E=7}{E=8}]"},
        {FastBytes().pmap({1, 0, 1}).u(1).u(1).u(9), "Count=2 S=[{E=9}]"},
        {FastBytes().pmap({1, 0, 0}).u(1).u(3), "Count=1 S=[{E=3}]"}}},
      {"<increment/>",
       {{FastBytes().pmap({1, 1, 0}).u(1).u(2).u(7).u(8), "Count=2 S=[{E=7}{E=8}]"},
        {FastBytes().pmap({1, 0, 1}).u(1).u(1).u(9), "Count=3 S=[{E=9}]"},
        {FastBytes().pmap({1, 0, 0}).u(1).u(3).u(4), "Count=2 S=[{E=3}{E=4}]"}}},
  };
  for (const Case& c : cases) {
    Decoder decoder(fasttest::parseTemplates(std::string(R"(<templates><template name="T" id="1">
      <uInt32 name="Count">)") + c.countOperator + R"(</uInt32>
      <sequence name="S"><length name="N"><copy key="Count"/></length><uInt32 name="E"/></sequence>
    </template></templates>)"));
    for (const auto& [bytes, expected] : c.messages) EXPECT_EQ(text(decode(decoder, bytes)), expected) << c.countOperator;
  }
  // Entries of other types under one key stay an error.
  Decoder mixed(fasttest::parseTemplates(R"(<templates><template name="T" id="1">
      <int32 name="Count"><copy/></int32>
      <sequence name="S"><length name="N"><copy key="Count"/></length></sequence>
    </template></templates>)"));
  EXPECT_NE(error(mixed, FastBytes().pmap({1, 1, 0}).u(1).i(2)).find("[ERR D4]"), std::string::npos);
}

TEST(FastTemplateFeaturesTest, KeysAreQualifiedByNamespace) {
  Decoder decoder(fasttest::parseTemplates(R"(<templates><template name="T" id="1">
      <uInt32 name="a" ns="n1"><copy/></uInt32>
      <uInt32 name="a" ns="n2"><copy/></uInt32>
      <uInt32 name="b"><copy key="k" keyNs="n1"/></uInt32>
      <uInt32 name="c"><copy key="k" keyNs="n2"/></uInt32>
      <uInt32 name="d"><copy key="k" keyNs="n2"/></uInt32>
    </template></templates>)"));
  EXPECT_EQ(text(decode(decoder, FastBytes().pmap({1, 1, 1, 1, 1, 0}).u(1).u(1).u(2).u(3).u(4))),
            "a=1 a=2 b=3 c=4 d=4");
  Message m = decode(decoder, FastBytes().pmap({1, 0, 0, 0, 0, 1}).u(1).u(5));
  EXPECT_EQ(text(m), "a=1 a=2 b=3 c=4 d=5");
  std::uint64_t v = 0;
  ASSERT_TRUE(m.getUnsignedInteger(FieldIdentity("a", "n2"), v));
  EXPECT_EQ(v, 2u);
}

TEST(FastTemplateFeaturesTest, LargeMessagesPassTheSizeBound) {
  // A list of N entries of `fields` copied uInt32 fields: the first entry
  // gives every value, the others repeat them with a one-byte presence map.
  auto run = [](unsigned entries, unsigned fields) {
    std::string xml = "<templates><template name=\"T\" id=\"1\"><sequence name=\"S\"><length name=\"N\"/>";
    for (unsigned f = 0; f < fields; ++f) xml += "<uInt32 name=\"F" + std::to_string(f) + "\"><copy/></uInt32>";
    xml += "</sequence></template></templates>";
    Decoder decoder(fasttest::parseTemplates(xml));
    FastBytes b;
    b.pmap({1}).u(1).u(entries).pmap(std::vector<bool>(fields, true));
    for (unsigned f = 0; f < fields; ++f) b.u(f);
    for (unsigned e = 1; e < entries; ++e) b.pmap({0});
    const std::size_t wire = b.size();
    Message m = decode(decoder, b);
    const Sequence* s = nullptr;
    EXPECT_TRUE(m.getSequence(FieldIdentity("S"), s));
    EXPECT_EQ(s->size(), entries);
    EXPECT_EQ(s->size() == entries ? (*s)[entries - 1]->size() : 0u, fields);
    return wire;
  };
  EXPECT_LT(run(3500, 40), 3600u);  // about 3.5 KB on the wire
  run(100000, 4);
}
