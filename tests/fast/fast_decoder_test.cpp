// The decoder against bytes written by hand: the standard's encodings, every
// operator in mandatory and optional form with dictionary carry-over and
// reset, and bytes that must fail cleanly.

#include <gtest/gtest.h>

#include <optional>
#include <string>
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
using QuickFAST::Messages::Message;

namespace {

// A template set of one template, named T with id 1, holding the given field XML.
std::string oneField(const std::string& field) {
  return "<templates><template name=\"T\" id=\"1\">" + field + "</template></templates>";
}

// The text of field F in a decoded message, or "absent".
std::string valueOf(const Message& m) {
  // Reads F by its type: decimals as text, strings and byte vectors as their bytes, int32 and
  // int64 through toInt64, and every other kind through toUInt64.
  const Field* f = nullptr;
  if (!m.getField(FieldIdentity("F"), f)) return "absent";
  if (f->isType(QuickFAST::ValueType::DECIMAL)) return f->toDecimal().toString();
  if (f->isString()) return f->toString();
  if (f->isType(QuickFAST::ValueType::INT32) || f->isType(QuickFAST::ValueType::INT64)) {
    return std::to_string(f->toInt64());
  }
  return std::to_string(f->toUInt64());
}

// Decodes one message and returns F's text. Bytes left unread give a distinct answer, so a decoder
// that reads too little also fails the comparison.
std::string decodeAll(Decoder& decoder, const FastBytes& b) {
  BufferDataSource source(b.data(), b.size());
  Message m;
  decoder.decodeMessage(source, m);
  if (source.bytesAvailable()) return "bytes left over";
  return valueOf(m);
}

}  // namespace

// Integers are stop-bit encoded: seven data bits per byte, most significant group first, with the
// high bit set only on the last byte.
TEST(FastBytesTest, StandardEncodings) {
  struct Row {
    const char* what;
    FastBytes bytes;
    std::vector<unsigned char> expected;
  };
  // 942755 splits into the 7-bit groups 57, 69 and 35, since 57·16384 + 69·128 + 35 = 942755. That
  // gives 0x39, 0x45, and 0x23 with the stop bit, which is 0xA3. In signed values the top data bit
  // of the first byte is the sign, so 8193 (groups 64 and 1) needs a leading 0x00 to stay
  // positive. Nullable forms add one to non-negative values, so null is 0x80 and 0 is 0x81, while
  // -1 stays 0x7F and becomes 0xFF with the stop bit.
  std::vector<Row> rows = {
      {"uint 942755", FastBytes().u(942755), {0x39, 0x45, 0xA3}},
      {"int -942755", FastBytes().i(-942755), {0x46, 0x3A, 0xDD}},
      {"int 942755", FastBytes().i(942755), {0x39, 0x45, 0xA3}},
      {"int -7942755", FastBytes().i(-7942755), {0x7C, 0x1B, 0x1B, 0x9D}},
      {"int 8193", FastBytes().i(8193), {0x00, 0x40, 0x81}},
      {"nullable null", FastBytes().nu(std::nullopt), {0x80}},
      {"nullable 0", FastBytes().nu(0), {0x81}},
      {"nullable int -1", FastBytes().ni(-1), {0xFF}},
      {"ascii ABC", FastBytes().ascii("ABC"), {0x41, 0x42, 0xC3}},
      {"optional empty string", FastBytes().nascii(""), {0x00, 0x80}},
      {"mandatory empty string", FastBytes().ascii(""), {0x80}},
      {"pmap 1,0,1", FastBytes().pmap({true, false, true}), {0xD0}},
  };
  // pmap packs its bits from bit 6 down, under the stop bit, so 1,0,1 is 0x80 + 0x40 + 0x10 =
  // 0xD0. A mandatory empty ASCII string is 0x80 alone, but the optional form needs 0x00 0x80
  // because 0x80 means null.
  for (const Row& r : rows) EXPECT_EQ(r.bytes.vec(), r.expected) << r.what;
}

// Each row's bytes follow a presence map holding only the template-id bit, then template id 1.
// Fields without an operator use no presence bits.
TEST(FastDecoderTest, DecodesStandardEncodings) {
  struct Row {
    const char* field;
    FastBytes value;
    std::string expected;
  };
  // Nullable wire values can be one past the field's range. Optional 4294967295 is sent as 2^32,
  // optional int64's largest as 2^63 and optional uInt64's largest as 2^64, and each must decode
  // back in range. 0x00 0x80 is a one-NUL string when mandatory but empty when optional, where
  // 0x00 0x00 0x80 is the NUL. Unicode strings and byte vectors carry a length, so optional 0x80
  // is absent and 0x81 is empty. A decimal is its exponent then its mantissa: -2 and 12345 give
  // 123.45.
  std::vector<Row> rows = {
      {"<uInt32 name=\"F\"/>", FastBytes().raw({0x39, 0x45, 0xA3}), "942755"},
      {"<int32 name=\"F\"/>", FastBytes().raw({0x46, 0x3A, 0xDD}), "-942755"},
      {"<int64 name=\"F\"/>", FastBytes().i(-9223372036854775807LL - 1), "-9223372036854775808"},
      {"<int64 name=\"F\"/>", FastBytes().i(9223372036854775807LL), "9223372036854775807"},
      {"<int64 name=\"F\" presence=\"optional\"/>", FastBytes().ni(9223372036854775807LL), "9223372036854775807"},
      {"<uInt64 name=\"F\"/>", FastBytes().u(18446744073709551615ULL), "18446744073709551615"},
      {"<uInt64 name=\"F\" presence=\"optional\"/>", FastBytes().nu(18446744073709551615ULL),
       "18446744073709551615"},
      {"<uInt32 name=\"F\" presence=\"optional\"/>", FastBytes().raw({0x80}), "absent"},
      {"<uInt32 name=\"F\" presence=\"optional\"/>", FastBytes().raw({0x81}), "0"},
      {"<uInt32 name=\"F\" presence=\"optional\"/>", FastBytes().nu(4294967295u), "4294967295"},
      {"<int32 name=\"F\" presence=\"optional\"/>", FastBytes().raw({0xFF}), "-1"},
      {"<string name=\"F\"/>", FastBytes().raw({0x41, 0x42, 0xC3}), "ABC"},
      {"<string name=\"F\"/>", FastBytes().raw({0x80}), ""},
      {"<string name=\"F\"/>", FastBytes().raw({0x00, 0x80}), std::string(1, '\0')},
      {"<string name=\"F\" presence=\"optional\"/>", FastBytes().raw({0x00, 0x80}), ""},
      {"<string name=\"F\" presence=\"optional\"/>", FastBytes().raw({0x80}), "absent"},
      {"<string name=\"F\" presence=\"optional\"/>", FastBytes().raw({0x00, 0x00, 0x80}), std::string(1, '\0')},
      {"<string name=\"F\" charset=\"unicode\"/>", FastBytes().bytes("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9"},
      {"<byteVector name=\"F\"/>", FastBytes().bytes(std::string("\x00\xFF", 2)), std::string("\x00\xFF", 2)},
      {"<byteVector name=\"F\" presence=\"optional\"/>", FastBytes().raw({0x80}), "absent"},
      {"<byteVector name=\"F\" presence=\"optional\"/>", FastBytes().raw({0x81}), ""},
      {"<decimal name=\"F\"/>", FastBytes().i(-2).i(12345), "123.45"},
      {"<decimal name=\"F\"/>", FastBytes().i(2).i(-7), "-700"},
      {"<decimal name=\"F\"/>", FastBytes().i(-3).i(5), "0.005"},
      {"<decimal name=\"F\" presence=\"optional\"/>", FastBytes().raw({0x80}), "absent"},
      {"<decimal name=\"F\" presence=\"optional\"/>", FastBytes().ni(-2).i(150), "1.50"},
  };
  for (const Row& r : rows) {
    Decoder decoder(fasttest::parseTemplates(oneField(r.field)));
    FastBytes b;
    // 0xC0 is the presence map with its template-id bit and 0x81 is template 1; the field bytes
    // follow.
    b.pmap({true}).u(1).append(r.value.str());
    EXPECT_EQ(decodeAll(decoder, b), r.expected) << r.field;
  }
}

// One operator case: a field and a run of messages decoded by one decoder;
// a step may reset the decoder first; "error" expects a DecodingError.
struct Step {
  FastBytes body;  // presence bits after the template id bit, then the field bytes
  std::string expected;
  // Resetting before the step returns dictionary entries to their initial values, or to undefined
  // where there is none.
  bool resetFirst = false;
};
struct OperatorCase {
  const char* name;
  const char* field;
  std::vector<Step> steps;
};

// A message for template 1: the template-id bit, one bit per given value, then template id 1 and
// the field bytes. msg({true}) starts 0xE0 0x81, and msg({}) and msg({false}) both start 0xC0
// 0x81.
FastBytes msg(std::initializer_list<bool> bits, const FastBytes& value = FastBytes()) {
  std::vector<bool> all{true};
  all.insert(all.end(), bits.begin(), bits.end());
  FastBytes b;
  b.pmap(all).u(1).append(value.str());
  return b;
}

// Each case decodes its steps with one decoder, so the entry left by one step is the previous
// value for the next.
TEST(FastDecoderTest, OperatorsMandatoryAndOptional) {
  // Copy reuses the entry when its bit is clear, and increment adds one to it (5, 6, 7). Delta
  // adds the signed wire value (5, then -7 gives -2), and tail replaces the end of the entry (ABC
  // with Z gives ABZ). An optional field sent as null leaves its entry empty, so a later clear bit
  // stays absent instead of falling back to the initial value.
  std::vector<OperatorCase> cases = {
      {"none mandatory", "<uInt32 name=\"F\"/>", {{msg({}, FastBytes().u(5)), "5"}}},
      {"none optional",
       "<uInt32 name=\"F\" presence=\"optional\"/>",
       {{msg({}, FastBytes().nu(std::nullopt)), "absent"}, {msg({}, FastBytes().nu(5)), "5"}}},
      {"constant mandatory", "<uInt32 name=\"F\"><constant value=\"7\"/></uInt32>", {{msg({}), "7"}}},
      {"constant optional",
       "<uInt32 name=\"F\" presence=\"optional\"><constant value=\"7\"/></uInt32>",
       {{msg({true}), "7"}, {msg({false}), "absent"}}},
      {"default mandatory",
       "<uInt32 name=\"F\"><default value=\"7\"/></uInt32>",
       {{msg({false}), "7"}, {msg({true}, FastBytes().u(3)), "3"}, {msg({false}), "7"}}},
      {"default optional",
       "<uInt32 name=\"F\" presence=\"optional\"><default value=\"7\"/></uInt32>",
       {{msg({false}), "7"}, {msg({true}, FastBytes().nu(std::nullopt)), "absent"}, {msg({true}, FastBytes().nu(2)), "2"}}},
      {"default optional without value",
       "<uInt32 name=\"F\" presence=\"optional\"><default/></uInt32>",
       {{msg({false}), "absent"}}},
      {"copy mandatory",
       "<uInt32 name=\"F\"><copy/></uInt32>",
       {{msg({true}, FastBytes().u(5)), "5"},
        {msg({false}), "5"},
        {msg({true}, FastBytes().u(6)), "6"},
        {msg({false}), "error", true}}},
      {"copy mandatory initial",
       "<uInt32 name=\"F\"><copy value=\"9\"/></uInt32>",
       {{msg({false}), "9"}, {msg({true}, FastBytes().u(1)), "1"}, {msg({false}), "1"}, {msg({false}), "9", true}}},
      {"copy optional",
       "<uInt32 name=\"F\" presence=\"optional\"><copy/></uInt32>",
       {{msg({false}), "absent"},
        {msg({true}, FastBytes().nu(5)), "5"},
        {msg({false}), "5"},
        {msg({true}, FastBytes().nu(std::nullopt)), "absent"},
        {msg({false}), "absent"}}},
      {"copy mandatory after empty is an error",
       "<uInt32 name=\"F\"><copy/></uInt32>",
       {{msg({false}), "error"}}},
      {"increment mandatory",
       "<uInt32 name=\"F\"><increment/></uInt32>",
       {{msg({true}, FastBytes().u(5)), "5"}, {msg({false}), "6"}, {msg({false}), "7"}, {msg({false}), "error", true}}},
      {"increment optional initial",
       "<uInt32 name=\"F\" presence=\"optional\"><increment value=\"1\"/></uInt32>",
       {{msg({false}), "1"},
        {msg({false}), "2"},
        {msg({true}, FastBytes().nu(std::nullopt)), "absent"},
        {msg({false}), "absent"},
        {msg({false}), "1", true}}},
      {"increment past uInt32 overflows",
       "<uInt32 name=\"F\"><increment/></uInt32>",
       {{msg({true}, FastBytes().u(4294967295u)), "4294967295"}, {msg({false}), "error"}}},
      {"increment int32 crosses zero",
       "<int32 name=\"F\"><increment/></int32>",
       {{msg({true}, FastBytes().i(-1)), "-1"}, {msg({false}), "0"}}},
      {"delta mandatory",
       "<int64 name=\"F\"><delta/></int64>",
       {{msg({}, FastBytes().i(5)), "5"}, {msg({}, FastBytes().i(-7)), "-2"}, {msg({}, FastBytes().i(1)), "1", true}}},
      {"delta mandatory initial",
       "<uInt32 name=\"F\"><delta value=\"10\"/></uInt32>",
       {{msg({}, FastBytes().i(1)), "11"}, {msg({}, FastBytes().i(1)), "12"}, {msg({}, FastBytes().i(-11)), "1"}}},
      {"delta optional",
       "<uInt32 name=\"F\" presence=\"optional\"><delta/></uInt32>",
       {{msg({}, FastBytes().ni(std::nullopt)), "absent"},
        {msg({}, FastBytes().ni(5)), "5"},
        {msg({}, FastBytes().ni(std::nullopt)), "absent"},
        {msg({}, FastBytes().ni(-1)), "4"}}},
      {"delta below zero for unsigned", "<uInt32 name=\"F\"><delta/></uInt32>", {{msg({}, FastBytes().i(-1)), "error"}}},
      // Each integer type reaches both ends of its range by delta and by
      // increment, and one step further is an overflow.
      {"delta int32 to both ends",
       "<int32 name=\"F\"><delta/></int32>",
       {{msg({}, FastBytes().i(2147483647)), "2147483647"},
        {msg({}, FastBytes().i(1)), "error"},
        {msg({}, FastBytes().i(-4294967295LL)), "-2147483648"},
        {msg({}, FastBytes().i(-1)), "error"}}},
      {"delta int64 to both ends",
       "<int64 name=\"F\"><delta/></int64>",
       {{msg({}, FastBytes().i(9223372036854775807LL)), "9223372036854775807"},
        {msg({}, FastBytes().i(1)), "error"},
        {msg({}, FastBytes().wi(-((static_cast<__int128>(1) << 64) - 1))), "-9223372036854775808"},
        {msg({}, FastBytes().i(-1)), "error"}}},
      {"delta uInt64 to both ends",
       "<uInt64 name=\"F\"><delta/></uInt64>",
       {{msg({}, FastBytes().wi((static_cast<__int128>(1) << 64) - 1)), "18446744073709551615"},
        {msg({}, FastBytes().i(1)), "error"},
        {msg({}, FastBytes().wi(-((static_cast<__int128>(1) << 64) - 1))), "0"},
        {msg({}, FastBytes().i(-1)), "error"}}},
      {"delta uInt32 beyond 32 bits",
       "<uInt32 name=\"F\"><delta value=\"4294967295\"/></uInt32>",
       {{msg({}, FastBytes().i(0)), "4294967295"}, {msg({}, FastBytes().i(1)), "error"}}},
      {"increment int32 past its largest",
       "<int32 name=\"F\"><increment/></int32>",
       {{msg({true}, FastBytes().i(2147483647)), "2147483647"}, {msg({false}), "error"}}},
      {"increment int64 past its largest",
       "<int64 name=\"F\"><increment/></int64>",
       {{msg({true}, FastBytes().i(9223372036854775807LL)), "9223372036854775807"}, {msg({false}), "error"}}},
      {"increment uInt64 past its largest",
       "<uInt64 name=\"F\"><increment/></uInt64>",
       {{msg({true}, FastBytes().u(18446744073709551615ULL)), "18446744073709551615"}, {msg({false}), "error"}}},
      {"ascii copy mandatory",
       "<string name=\"F\"><copy/></string>",
       {{msg({true}, FastBytes().ascii("ABC")), "ABC"}, {msg({false}), "ABC"}}},
      {"ascii copy optional",
       "<string name=\"F\" presence=\"optional\"><copy value=\"X\"/></string>",
       {{msg({false}), "X"}, {msg({true}, FastBytes().nascii(std::nullopt)), "absent"}, {msg({false}), "absent"}}},
      {"ascii delta",
       "<string name=\"F\"><delta/></string>",
       {{msg({}, FastBytes().i(0).ascii("ABC")), "ABC"},
        {msg({}, FastBytes().i(1).ascii("D")), "ABD"},
        {msg({}, FastBytes().i(-2).ascii("X")), "XBD"},
        {msg({}, FastBytes().i(-1).ascii("Q")), "QXBD"},
        {msg({}, FastBytes().i(5).ascii("")), "error"}}},
      {"ascii delta optional",
       "<string name=\"F\" presence=\"optional\"><delta/></string>",
       {{msg({}, FastBytes().ni(std::nullopt)), "absent"}, {msg({}, FastBytes().ni(0).ascii("AB")), "AB"}}},
      {"ascii tail mandatory",
       "<string name=\"F\"><tail/></string>",
       {{msg({true}, FastBytes().ascii("ABC")), "ABC"},
        {msg({true}, FastBytes().ascii("Z")), "ABZ"},
        {msg({false}), "ABZ"},
        {msg({true}, FastBytes().ascii("WXYZ")), "WXYZ"}}},
      {"ascii tail optional",
       "<string name=\"F\" presence=\"optional\"><tail value=\"AAA\"/></string>",
       {{msg({false}), "AAA"},
        {msg({true}, FastBytes().nascii("B")), "AAB"},
        {msg({true}, FastBytes().nascii(std::nullopt)), "absent"},
        {msg({false}), "absent"}}},
      {"byteVector tail",
       "<byteVector name=\"F\"><tail/></byteVector>",
       {{msg({true}, FastBytes().bytes("abc")), "abc"}, {msg({true}, FastBytes().bytes("d")), "abd"}}},
      {"unicode copy optional",
       "<string name=\"F\" charset=\"unicode\" presence=\"optional\"><copy/></string>",
       {{msg({true}, FastBytes().nbytes("\xC3\xA9")), "\xC3\xA9"},
        {msg({false}), "\xC3\xA9"},
        {msg({true}, FastBytes().nbytes(std::nullopt)), "absent"}}},
      {"byteVector default initial is hex",
       "<byteVector name=\"F\"><default value=\"4142\"/></byteVector>",
       {{msg({false}), "AB"}}},
      {"decimal copy",
       "<decimal name=\"F\"><copy/></decimal>",
       {{msg({true}, FastBytes().i(-2).i(12345)), "123.45"}, {msg({false}), "123.45"}}},
      {"decimal default optional",
       "<decimal name=\"F\" presence=\"optional\"><default value=\"1.5\"/></decimal>",
       {{msg({false}), "1.5"}, {msg({true}, FastBytes().ni(std::nullopt)), "absent"}}},
      {"decimal delta",
       "<decimal name=\"F\"><delta/></decimal>",
       {{msg({}, FastBytes().i(-2).i(12345)), "123.45"},
        {msg({}, FastBytes().i(0).i(5)), "123.50"},
        {msg({}, FastBytes().i(1).i(-12340)), "1.0"}}},
      {"decimal delta optional",
       "<decimal name=\"F\" presence=\"optional\"><delta/></decimal>",
       {{msg({}, FastBytes().ni(std::nullopt)), "absent"}, {msg({}, FastBytes().ni(-1).i(15)), "1.5"}}},
      {"decimal constant", "<decimal name=\"F\"><constant value=\"0.25\"/></decimal>", {{msg({}), "0.25"}}},
      // Decimals whose exponent and mantissa have operators of their own.
      {"decimal exponent copy, mantissa delta, optional",
       "<decimal name=\"F\" presence=\"optional\"><exponent><copy/></exponent><mantissa><delta/></mantissa></decimal>",
       {{msg({true}, FastBytes().ni(-2).i(12345)), "123.45"},
        {msg({false}, FastBytes().i(5)), "123.50"},
        // A null exponent: no mantissa follows and its entry stays 12350.
        {msg({true}, FastBytes().ni(std::nullopt)), "absent"},
        {msg({false}), "absent"},
        {msg({true}, FastBytes().ni(-1).i(1)), "1235.1"},
        {msg({false}), "absent", true}}},
      {"decimal exponent default, mantissa none",
       "<decimal name=\"F\"><exponent><default value=\"-2\"/></exponent><mantissa/></decimal>",
       {{msg({false}, FastBytes().i(5)), "0.05"}, {msg({true}, FastBytes().i(1).i(5)), "50"}}},
      {"decimal exponent constant, mantissa copy, optional",
       "<decimal name=\"F\" presence=\"optional\"><exponent><constant value=\"-1\"/></exponent>"
       "<mantissa><copy/></mantissa></decimal>",
       {{msg({true, true}, FastBytes().i(25)), "2.5"}, {msg({true, false}), "2.5"}, {msg({false}), "absent"}}},
      {"decimal exponent out of range",
       "<decimal name=\"F\"><exponent/><mantissa/></decimal>",
       {{msg({}, FastBytes().i(63).i(1)), "1" + std::string(63, '0')},
        {msg({}, FastBytes().i(64).i(1)), "error"},
        {msg({}, FastBytes().i(-64).i(1)), "error"}}},
      {"decimal exponent delta leaves the range",
       "<decimal name=\"F\"><exponent><delta/></exponent><mantissa><delta/></mantissa></decimal>",
       {{msg({}, FastBytes().i(60).i(1)), "1" + std::string(60, '0')}, {msg({}, FastBytes().i(4).i(0)), "error"}}},
      // A delta may need more bits than its field; only the result must fit.
      {"delta uInt64 of 2^63 and more",
       "<uInt64 name=\"F\"><delta/></uInt64>",
       {{msg({}, FastBytes().wi(static_cast<__int128>(1) << 63)), "9223372036854775808"},
        {msg({}, FastBytes().wi((static_cast<__int128>(1) << 63) - 1)), "18446744073709551615"},
        {msg({}, FastBytes().wi(1)), "error"},
        {msg({}, FastBytes().wi((static_cast<__int128>(1) << 64) - 1)), "18446744073709551615", true},
        {msg({}, FastBytes().wi(-((static_cast<__int128>(1) << 64) - 1))), "0"},
        {msg({}, FastBytes().wi(static_cast<__int128>(1) << 64)), "error", true}}},
      {"delta optional uInt64 of 2^64-1",
       "<uInt64 name=\"F\" presence=\"optional\"><delta/></uInt64>",
       {{msg({}, FastBytes().nwi((static_cast<__int128>(1) << 64) - 1)), "18446744073709551615"},
        {msg({}, FastBytes().nwi(-((static_cast<__int128>(1) << 64) - 1))), "0"}}},
      {"delta int64 across its whole range",
       "<int64 name=\"F\"><delta/></int64>",
       {{msg({}, FastBytes().i(-9223372036854775807LL - 1)), "-9223372036854775808"},
        {msg({}, FastBytes().wi((static_cast<__int128>(1) << 64) - 1)), "9223372036854775807"},
        {msg({}, FastBytes().i(1)), "error"}}},
      {"decimal mantissa delta across the int64 range",
       "<decimal name=\"F\"><delta/></decimal>",
       {{msg({}, FastBytes().i(0).i(-9223372036854775807LL - 1)), "-9223372036854775808"},
        {msg({}, FastBytes().i(0).wi((static_cast<__int128>(1) << 64) - 1)), "9223372036854775807"}}},
  };
  // Decimal delta adds exponent and mantissa separately. 123.45 is -2 and 12345; deltas 0 and 5
  // give 12350, or 123.50, and then 1 and -12340 give -1 and 10, or 1.0. With operators of their
  // own, a null optional exponent reads no mantissa and leaves its entry at 12350, so a later
  // delta of 1 under exponent -1 gives 1235.1. Exponents run from -63 to 63: 64, -64, or a delta
  // taking 60 to 64, is an error.
  for (const OperatorCase& c : cases) {
    // A fresh decoder per case, so no case sees another's dictionary.
    Decoder decoder(fasttest::parseTemplates(oneField(c.field)));
    std::size_t index = 0;
    // For string delta, a non-negative subtraction length cuts that many characters from the end
    // before appending. A negative one cuts one fewer than its magnitude from the front before
    // prepending. ABD with -2 and X drops the A to give XBD, -1 with Q drops nothing to give QXBD,
    // and 5 against four characters is an error. A tail longer than the entry, such as WXYZ after
    // ABZ, replaces it whole.
    for (const Step& s : c.steps) {
      // After a reset, copy without an initial value has nothing to reuse and fails, while copy
      // with value 9 gives 9 again. Delta starts from 0, so 1 gives 1, and optional increment
      // starts again from its initial 1.
      if (s.resetFirst) decoder.reset();
      std::string got;
      try {
        // Only the result must fit the field, not the delta. For uInt64, a delta of 2^63 from 0
        // and then 2^63 − 1 reaches 18446744073709551615, and one more is an error. A failed step
        // leaves the entry as it was, so int32 at 2147483647 still reaches -2147483648 with
        // -4294967295 after the +1 failed.
        got = decodeAll(decoder, s.body);
      } catch (const DecodingError&) {
        // Errors also come from a mandatory copy or increment with nothing in its entry, a delta
        // taking an unsigned field below zero, and an increment past the largest value of the
        // type, e.g. uInt32 4294967295 plus one.
        got = "error";
      }
      EXPECT_EQ(got, s.expected) << c.name << ", message " << index;
      ++index;
    }
  }
}

// Copy, increment and tail: an optional field absent from the stream, whose
// entry is undefined and which has no initial value, is absent and empties
// its entry; a later field of the same key then finds it empty and is absent
// too, rather than taking its own initial value.
TEST(FastDecoderTest, AbsentFieldWithNothingToFallBackOnEmptiesItsEntry) {
  // Each case declares two optional fields of one type and operator that share the key s; only the
  // second has an initial value.
  const struct {
    const char* op;
    const char* type;
    const char* initial;
  } cases[] = {{"copy", "uInt32", "7"}, {"increment", "uInt32", "7"}, {"copy", "string", "Z"}, {"tail", "string", "Z"}};
  for (const auto& c : cases) {
    const std::string type = c.type;
    Decoder decoder(fasttest::parseTemplates(oneField(
        "<" + type + " name=\"s\" presence=\"optional\"><" + c.op + "/></" + type + ">" +
        "<" + type + " name=\"F\" presence=\"optional\"><" + c.op + " key=\"s\" value=\"" + c.initial + "\"/></" +
        type + ">")));
    const FastBytes b = msg({false, false});
    // 0xC0 carries only the template-id bit and 0x81 is template 1; no field bytes follow.
    EXPECT_EQ(b.vec(), (std::vector<unsigned char>{0xc0, 0x81}));
    EXPECT_EQ(decodeAll(decoder, b), "absent") << c.op << " " << c.type;
  }
}

// Presence maps of one to fifteen bytes: short ones are read as one word,
// longer ones byte by byte, and past 63 bits the rest is loaded as the bits
// run out. Every field takes a bit; a set bit brings its value, a clear one
// leaves the default.
TEST(FastDecoderTest, PresenceMapsOfEveryLengthHandOutTheirBits) {
  // With the template-id bit, a map holds fields + 1 bits at seven per byte. So 55 fields fill
  // exactly 8 bytes, 56 need 9, 63 need 10 and 100 need 15.
  for (std::size_t fields : {1, 6, 54, 55, 56, 62, 63, 64, 70, 100}) {
    std::string templateFields;
    for (std::size_t i = 0; i < fields; ++i) {
      // Default 0 gives every field a presence bit, and a clear bit reads as 0.
      templateFields += "<uInt32 name=\"F" + std::to_string(i) + "\"><default value=\"0\"/></uInt32>";
    }
    Decoder decoder(fasttest::parseTemplates(oneField(templateFields)));
    std::vector<bool> bits{true};
    FastBytes values;
    for (std::size_t i = 0; i < fields; ++i) {
      // A mixed pattern of set bits that always includes the last field. A set field carries i +
      // 1, never 0, so it cannot be mistaken for the default.
      const bool set = i % 3 == 0 || i % 7 == 1 || i + 1 == fields;
      bits.push_back(set);
      if (set) values.u(i + 1);
    }
    FastBytes b;
    b.pmap(bits).u(1).append(values.str());
    BufferDataSource source(b.data(), b.size());
    Message m;
    decoder.decodeMessage(source, m);
    EXPECT_FALSE(source.bytesAvailable()) << fields << " fields";
    // Every field appears in the message, whether it was sent or defaulted.
    ASSERT_EQ(m.size(), fields);
    for (std::size_t i = 0; i < fields; ++i) {
      const std::uint64_t expected = bits[i + 1] ? i + 1 : 0;
      EXPECT_EQ(m[i].getField().toUInt64(), expected) << fields << " fields, field " << i;
    }
  }
}

TEST(FastDecoderTest, ResetOnMessageForgetsDictionariesAndTemplateId) {
  Decoder decoder(fasttest::parseTemplates(oneField("<uInt32 name=\"F\"><copy/></uInt32>")));
  EXPECT_EQ(decodeAll(decoder, msg({true}, FastBytes().u(5))), "5");
  // Without the template id the previous one is used.
  EXPECT_EQ(decodeAll(decoder, FastBytes().pmap({false, false})), "5");
  // From here on the decoder forgets its dictionary and the last template id before each message.
  decoder.setResetOnMessage(true);
  // The copy entry is gone, so a clear bit has nothing to reuse.
  EXPECT_THROW(decodeAll(decoder, msg({false})), DecodingError);
  // There is no template id in the stream and none remembered, so decoding fails.
  EXPECT_THROW(decodeAll(decoder, FastBytes().pmap({false, true}).u(5)), DecodingError);
  EXPECT_EQ(decodeAll(decoder, msg({true}, FastBytes().u(8))), "8");
}

TEST(FastDecoderTest, DictionaryScopes) {
  const char* xml = R"(<templates>
    <template name="A" id="1"><uInt32 name="F"><copy/></uInt32></template>
    <template name="B" id="2"><uInt32 name="F"><copy/></uInt32></template>
    <template name="C" id="3" dictionary="template"><uInt32 name="F"><copy/></uInt32></template>
    <template name="D" id="4"><uInt32 name="G"><copy key="F"/></uInt32></template>
    <template name="Reset" id="120"/>
  </templates>)";
  auto registry = fasttest::parseTemplates(xml);
  QuickFAST::Codecs::TemplatePtr reset;
  ASSERT_TRUE(registry->findNamedTemplate("Reset", "", reset));
  // Marking template 120 as a reset template makes decoding it clear the dictionaries.
  reset->setReset(true);
  Decoder decoder(registry);
  // Decodes one message of the given template and returns F, or G when F is missing, or -1 when
  // neither is present.
  auto run = [&decoder](QuickFAST::template_id_t id, std::initializer_list<bool> bits, FastBytes value = {}) {
    std::vector<bool> all{true};
    all.insert(all.end(), bits.begin(), bits.end());
    FastBytes b;
    b.pmap(all).u(id).append(value.str());
    BufferDataSource source(b.data(), b.size());
    Message m;
    decoder.decodeMessage(source, m);
    std::uint64_t v = 0;
    if (!m.getUnsignedInteger(FieldIdentity("F"), v) && !m.getUnsignedInteger(FieldIdentity("G"), v)) return -1;
    return static_cast<int>(v);
  };
  // Template 1 stores 5 under F in the global dictionary, and templates 2 and 4 copy it with clear
  // bits. Template 3 keeps its own dictionary, so its entry stays undefined until it is sent 9.
  EXPECT_EQ(run(1, {true}, FastBytes().u(5)), 5);
  EXPECT_EQ(run(2, {false}), 5) << "global dictionary shared by name";
  EXPECT_EQ(run(4, {false}), 5) << "explicit key";
  EXPECT_THROW(run(3, {false}), DecodingError) << "template dictionary is its own";
  EXPECT_EQ(run(3, {true}, FastBytes().u(9)), 9);
  // Template 3's 9 did not touch the global entry, which still holds 5.
  EXPECT_EQ(run(1, {false}), 5);
  // Decoding the reset template clears the entries, so template 1's copy then has nothing to
  // reuse.
  run(120, {});
  EXPECT_THROW(run(1, {false}), DecodingError) << "the Reset template resets";
}

TEST(FastDecoderTest, MalformedInputFailsCleanly) {
  auto registry = fasttest::loadTemplates();
  struct Row {
    const char* what;
    FastBytes bytes;
    const char* error;
  };
  // Each row must throw a DecodingError whose text contains the given part; where only a code is
  // given, the rest of the text is left open. Ten zero bytes before a stop byte run past the ten
  // bytes a 64-bit integer can take. In the uInt64 row, group 2 followed by nine zero groups is
  // 2·2^63 = 2^64. In the int64 row, group 1 gives 2^63, one past int64's largest.
  std::vector<Row> rows = {
      {"empty", FastBytes(), "Unexpected end of data"},
      {"unknown template", FastBytes().pmap({true}).u(999), "[ERR D9] Unknown template id 999"},
      {"overlong integer", FastBytes().pmap({true}).raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81}), "[ERR R6]"},
      {"template id beyond 32 bits", FastBytes().pmap({true}).u(4294967296ULL), "[ERR D2]"},
      {"uInt32 overflow", FastBytes().pmap({true}).u(5).u(4294967296ULL), "[ERR D2]"},
      {"uInt64 overflow", FastBytes().pmap({true}).u(6).raw({0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}), "[ERR D2]"},
      {"int64 overflow", FastBytes().pmap({true}).u(1).raw({0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}), "[ERR"},
      {"huge sequence, no input",
       FastBytes().pmap({true, true}).u(1).u(1).i(20261214000000000).u(4000000000u),
       "Unexpected end of data"},
      {"decimal exponent out of range",
       FastBytes().pmap({true, true}).u(6).u(1).u(1).u(1).nbytes(std::nullopt).ni(std::nullopt).ni(64).i(1),
       "[ERR R1]"},
  };
  // The huge-sequence row sends a length of 4000000000 with no entry bytes after it, and expects
  // the missing-data error.
  for (const Row& r : rows) {
    // A fresh decoder per row, so no row's dictionary or template id reaches the next.
    Decoder decoder(registry);
    BufferDataSource source(r.bytes.data(), r.bytes.size());
    Message m;
    try {
      decoder.decodeMessage(source, m);
      ADD_FAILURE() << r.what << ": no error";
    } catch (const DecodingError& e) {
      EXPECT_NE(std::string(e.what()).find(r.error), std::string::npos) << r.what << ": " << e.what();
    }
  }
}

TEST(FastDecoderTest, SequenceOfEmptyEntriesIsBounded) {
  // Entries hold only a constant, so an entry reads no input and the input's size alone cannot
  // bound the sequence.
  auto registry = fasttest::parseTemplates(oneField(
      "<sequence name=\"S\"><length name=\"N\"/><uInt32 name=\"C\"><constant value=\"1\"/></uInt32></sequence>"));
  Decoder decoder(registry);
  FastBytes ok = msg({}, FastBytes().u(3));
  BufferDataSource okSource(ok.data(), ok.size());
  Message m;
  decoder.decodeMessage(okSource, m);
  const QuickFAST::Messages::Sequence* s = nullptr;
  ASSERT_TRUE(m.getSequence(FieldIdentity("S"), s));
  EXPECT_EQ(s->size(), 3u);
  EXPECT_EQ(s->getLengthIdentity()->name(), "N");
  // A length of 4000000000 is refused with the decoder's size error instead of being decoded.
  FastBytes huge = msg({}, FastBytes().u(4000000000u));
  BufferDataSource hugeSource(huge.data(), huge.size());
  EXPECT_THROW(
      {
        try {
          decoder.decodeMessage(hugeSource, m);
        } catch (const DecodingError& e) {
          // The rethrow lets EXPECT_THROW see the exception after its text has been checked.
          EXPECT_STREQ(e.what(), "Message larger than the decoder accepts");
          throw;
        }
      },
      DecodingError);
}

TEST(FastDecoderTest, CopiedStringsCannotBlowUpAMessage) {
  // Each entry takes one input byte but copies an 8000-byte string: more
  // than the input allows per byte.
  Decoder decoder(fasttest::parseTemplates(
      oneField("<sequence name=\"S\"><length name=\"N\"/><string name=\"T\"><copy/></string></sequence>")));
  // The limit is 2^20, or 1048576 bytes, while 20000 copies of 8000 bytes come to 160000000.
  decoder.setMaxMessageBytes(std::size_t{1} << 20);
  const unsigned entries = 20000;
  FastBytes b = msg({}, FastBytes().u(entries));
  b.pmap({true}).ascii(std::string(8000, 'x'));
  // Each later entry is a one-byte presence map, 0x80, with its copy bit clear.
  for (unsigned i = 1; i < entries; ++i) b.pmap({false});
  BufferDataSource source(b.data(), b.size());
  Message m;
  EXPECT_THROW(decoder.decodeMessage(source, m), DecodingError);
}

TEST(FastDecoderTest, EveryTruncationOfAMessageFails) {
  auto registry = fasttest::loadTemplates();
  fasttest::Encoder encoder(registry);
  std::string bytes = encoder.encode(
      1, {{"MsgSeqNum", 7u},
          {"SendingTime", 20261214101500123ull},
          {"MDEntries", fasttest::Entries{{{"MDUpdateAction", 0u}, {"MDEntryType", "0"}, {"SecurityID", 42u},
                                           {"MDEntryPx", QuickFAST::Decimal(12345, -2)}, {"MDEntryTime", 101500123u}},
                                          {{"MDUpdateAction", 2u}, {"MDEntryType", "1"}, {"MDEntryTime", 101500124u},
                                           {"QuoteCondition", "C"}}}}});
  // Every prefix, from no bytes up to one short of the whole, must throw rather than yield a
  // message.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    Decoder decoder(registry);
    BufferDataSource source(bytes.data(), n);
    Message m;
    EXPECT_THROW(decoder.decodeMessage(source, m), DecodingError) << n;
  }
  Decoder decoder(registry);
  BufferDataSource source(bytes.data(), bytes.size());
  Message m;
  // The complete bytes decode as template 1, the value decodeMessage returns, and use all the
  // input.
  EXPECT_EQ(decoder.decodeMessage(source, m), 1u);
  EXPECT_FALSE(source.bytesAvailable());
}

namespace {

// Decimal text of a 128-bit integer, most significant digit first. The values given here stay
// within ±2^64, so negating them stays in range.
std::string text(__int128 v) {
  if (v < 0) return "-" + text(-v);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return digits;
}

std::string decodeOrError(Decoder& decoder, const std::string& bytes) {
  // Resets first so every value decodes from a fresh dictionary, which means a delta adds to 0 and
  // gives the value itself.
  decoder.reset();
  try {
    BufferDataSource source(bytes.data(), bytes.size());
    Message m;
    decoder.decodeMessage(source, m);
    return valueOf(m);
  } catch (const DecodingError&) {
    return "error";
  }
}

}  // namespace

TEST(FastDecoderTest, IntegersOfEveryLengthDecodeAlikeMidBufferAndAtItsEnd) {
  // Integers of up to eight bytes are read in one go where eight bytes
  // follow, byte by byte nearer the end: the same value, or the same
  // refusal, either way, for every length, type, operator and presence.
  struct Type {
    const char* name;
    __int128 min;
    __int128 max;
  };
  const __int128 two64 = static_cast<__int128>(1) << 64;
  const Type types[] = {{"uInt32", 0, 4294967295LL},
                        {"int32", -2147483648LL, 2147483647LL},
                        {"uInt64", 0, two64 - 1},
                        {"int64", -(two64 / 2), two64 / 2 - 1}};
  std::vector<__int128> values;
  // Takes every power of two from 2^0 to 2^64 with its neighbours, and their negatives, keeping
  // only those from -2^63 up to 2^64 − 1. At 2^64 only 2^64 − 1 remains.
  for (int bits = 0; bits <= 64; ++bits) {
    const __int128 p = static_cast<__int128>(1) << bits;
    for (__int128 v : {p - 1, p, p + 1}) {
      if (v < two64) values.push_back(v);
      if (-v >= -two64 / 2) values.push_back(-v);
    }
  }
  const char* operators[] = {"", "<copy/>", "<increment/>", "<delta/>"};
  // Ten 0x80 bytes, each a whole one-byte integer, give the reader eight bytes to look ahead into;
  // the message leaves them unread.
  const std::string padding(10, '\x80');
  for (const Type& type : types) {
    for (const char* op : operators) {
      for (bool optional : {false, true}) {
        const std::string field = std::string("<") + type.name + " name=\"F\"" +
                                  (optional ? " presence=\"optional\"" : "") + ">" + op + "</" + type.name + ">";
        Decoder decoder(fasttest::parseTemplates(oneField(field)));
        const bool signedType = type.min < 0;
        const bool delta = std::string(op) == "<delta/>";
        // Copy and increment take a presence bit, which is set here so the value is always sent.
        const bool bit = std::string(op) == "<copy/>" || std::string(op) == "<increment/>";
        for (__int128 v : values) {
          FastBytes b;
          b.pmap(bit ? std::vector<bool>{true, true} : std::vector<bool>{true}).u(1);
          // Signed types and every delta are sent as signed integers, so values above 2^63 − 1
          // cannot be sent and are skipped.
          if (signedType || delta) {
            if (v > two64 / 2 - 1) continue;  // not a signed integer of 64 bits
            optional ? b.nwi(v) : b.wi(v);
          } else {
            if (v < 0) continue;
            const auto u = static_cast<std::uint64_t>(v);
            // Unsigned types without delta are sent unsigned, nullable in the optional form, and
            // negative values are skipped.
            optional ? b.nu(u) : b.u(u);
          }
          // The expected text is the value when it lies in the type's range and error otherwise,
          // e.g. uInt32 with 4294967296 or int32 with -2147483649.
          const std::string expected = v >= type.min && v <= type.max ? text(v) : "error";
          const std::string what = field + " " + text(v);
          EXPECT_EQ(decodeOrError(decoder, b.str()), expected) << what << " at the end";
          EXPECT_EQ(decodeOrError(decoder, b.str() + padding), expected) << what << " mid-buffer";
        }
      }
    }
  }
}

TEST(FastDecoderTest, CopiesOfDecodedMessagesOutliveTheDecoderAndItsTemplates) {
  // Decoded members only refer to their templates' identities; a copy, or a
  // sequence taken by pointer, must own them.
  Message kept;
  QuickFAST::Messages::SequenceCPtr keptSequence;
  {
    Decoder decoder(fasttest::parseTemplates(oneField(
        "<uInt32 name=\"F\"/><sequence name=\"S\"><length name=\"N\"/><uInt32 name=\"A\"/>"
        "<group name=\"G\"><uInt32 name=\"B\"/></group></sequence>")));
    // Bytes: F = 7, sequence length 2, then A and B for each entry, 10 and 11, then 20 and 21.
    FastBytes b = msg({}, FastBytes().u(7).u(2).u(10).u(11).u(20).u(21));
    BufferDataSource source(b.data(), b.size());
    Message m;
    decoder.decodeMessage(source, m);
    // The copy is taken before m is decoded into again and the sequence pointer after it, and the
    // decoder and its templates are gone before the checks run.
    kept = m;
    BufferDataSource again(b.data(), b.size());
    decoder.decodeMessage(again, m);
    const Field* s = nullptr;
    ASSERT_TRUE(m.getField(FieldIdentity("S"), s));
    keptSequence = s->toSequencePtr();
  }
  EXPECT_EQ(valueOf(kept), "7");
  for (const QuickFAST::Messages::FieldSet* set : {static_cast<const QuickFAST::Messages::FieldSet*>(&kept)}) {
    ASSERT_EQ(set->size(), 2u);
    // A use_count above zero shows that the copy still holds a live reference to each field
    // identity.
    EXPECT_GT((*set)[0].getIdentity().use_count(), 0);
  }
  // The sequence inside the copy and the one held by pointer are checked alike: second entry A =
  // 20, and B = 21 in its group.
  for (const auto& sequence : {kept[1].getField().toSequencePtr(), keptSequence}) {
    ASSERT_EQ(sequence->size(), 2u);
    const auto& entry = *(*sequence)[1];
    EXPECT_EQ(entry[0].name(), "A");
    EXPECT_EQ(entry[0].getField().toUInt32(), 20u);
    EXPECT_GT(entry[0].getIdentity().use_count(), 0);
    const auto& group = entry[1].getField().toGroup();
    EXPECT_EQ(group[0].name(), "B");
    EXPECT_EQ(group[0].getField().toUInt32(), 21u);
    EXPECT_GT(group[0].getIdentity().use_count(), 0);
  }
}
