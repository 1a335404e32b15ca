/*
 * Checks that a text is exactly one JSON value, by recursive descent over a string_view, without
 * building the value. Run calls Value, which picks Object, Array, String, Literal or Number by the
 * next character. Each of these moves pos_ past what it accepts, or returns false through Fail,
 * which records the first error together with its offset.
 */
#include "support/json_check.h"

namespace testsupport {

namespace {

class Checker {
 public:
  explicit Checker(std::string_view text) : s_(text) {}

  std::optional<std::string> Run() {
    SkipSpace();
    if (!Value(0)) return error_;
    SkipSpace();
    if (pos_ != s_.size()) {
      Fail("text after the value");
      return error_;
    }
    return std::nullopt;
  }

 private:
  // Only the first message is kept, so the earliest failure is reported. Returning false lets
  // callers write return Fail(...).
  bool Fail(const std::string& what) {
    if (error_.empty()) error_ = what + " at offset " + std::to_string(pos_);
    return false;
  }
  bool AtEnd() const { return pos_ >= s_.size(); }
  // Returns '\0' at the end, which matches no case, so callers need no separate AtEnd check.
  char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
  void SkipSpace() {
    while (!AtEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool Literal(std::string_view word) {
    // substr is clipped at the end of the text, so a truncated "tru" fails here without reading
    // past the text.
    if (s_.substr(pos_, word.size()) != word) return Fail("bad literal");
    pos_ += word.size();
    return true;
  }
  static bool Digit(char c) { return c >= '0' && c <= '9'; }
  static bool Hex(char c) { return Digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  bool Value(int depth) {
    // Bounds the recursion, so input made of thousands of '[' cannot exhaust the stack.
    if (depth > 512) return Fail("nesting too deep");
    switch (Peek()) {
      case '{': return Object(depth);
      case '[': return Array(depth);
      case '"': return String();
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default:
        if (Peek() == '-' || Digit(Peek())) return Number();
        return Fail(AtEnd() ? "unexpected end" : "unexpected character");
    }
  }

  bool Object(int depth) {
    ++pos_;
    SkipSpace();
    // The empty object is taken before the loop, so {"a":1,} fails at "expected a member name"
    // rather than passing.
    if (Peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (Peek() != '"') return Fail("expected a member name");
      if (!String()) return false;
      SkipSpace();
      if (Peek() != ':') return Fail("expected ':'");
      ++pos_;
      SkipSpace();
      if (!Value(depth + 1)) return false;
      SkipSpace();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == '}') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or '}'");
    }
  }

  bool Array(int depth) {
    ++pos_;
    SkipSpace();
    // Likewise [1,] fails in Value with "unexpected character".
    if (Peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (!Value(depth + 1)) return false;
      SkipSpace();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == ']') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or ']'");
    }
  }

  bool String() {
    ++pos_;
    for (;;) {
      if (AtEnd()) return Fail("unterminated string");
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      // The cast makes bytes of 0x80 and above compare as large, so they pass, while raw bytes
      // below 0x20 fail.
      if (c < 0x20) return Fail("control character in string");
      if (c != '\\') {
        ++pos_;
        continue;
      }
      ++pos_;
      const char e = Peek();
      if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        ++pos_;
      } else if (e == 'u') {
        ++pos_;
        // Exactly four hex digits must follow; they are checked but not decoded.
        for (int i = 0; i < 4; ++i, ++pos_) {
          if (!Hex(Peek())) return Fail("bad \\u escape");
        }
      } else {
        return Fail("bad escape");
      }
    }
  }

  bool Number() {
    if (Peek() == '-') ++pos_;
    if (Peek() == '0') {
      ++pos_;
    } else if (Digit(Peek())) {
      while (Digit(Peek())) ++pos_;
    } else {
      return Fail("bad number");
    }
    if (Peek() == '.') {
      ++pos_;
      if (!Digit(Peek())) return Fail("bad fraction");
      while (Digit(Peek())) ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!Digit(Peek())) return Fail("bad exponent");
      while (Digit(Peek())) ++pos_;
    }
    // Only the lone-zero branch can leave a digit here. "012" takes the 0, sees neither '.' nor
    // 'e', then meets '1' and fails.
    if (Digit(Peek())) return Fail("leading zero");
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// A fresh Checker is made for each call, so no position or error carries over between calls.
std::optional<std::string> JsonError(std::string_view text) { return Checker(text).Run(); }

}  // namespace testsupport
