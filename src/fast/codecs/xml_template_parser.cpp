/*
 * Reads a FAST templates file held in an input stream and returns a finalized TemplateRegistry,
 * throwing TemplateDefinitionError at the first thing it cannot use. parse() loads the whole text
 * with TinyXML, takes namespace and dictionary defaults from the root element, and hands each
 * template element to a Parser. The Parser walks the elements recursively: parseFields dispatches
 * on each child's local name, parseField builds a FieldInstruction and recurses for groups and
 * sequences, and parseOperator fills in the dictionary, key, operator and initial value. A Scope
 * is copied on the way down, so an attribute on an element changes the defaults only for that
 * element's own subtree.
 */
#include "fast/codecs/xml_template_parser.h"

#include <tinyxml.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "fast/common/exceptions.h"
#include "xml/xml_loader.h"

namespace QuickFAST {
namespace Codecs {

namespace {

// What an element passes down to the fields inside it.
struct Scope {
  // Default namespace for field names and dictionary keys.
  std::string fieldNs;
  // Default namespace for a named templateRef that gives none of its own.
  std::string templateNs;
  // Dictionary used by operators that name none.
  std::string dictionary;
};

// Drops any prefix up to the first colon, so "fast:int32" and "int32" both match "int32".
std::string localName(const TiXmlElement& e) {
  std::string name = e.ValueStr();
  auto colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

// A missing attribute returns false and leaves `value` as it was; a present but empty one returns
// true with "".
bool attribute(const TiXmlElement& e, const char* name, std::string& value) {
  const char* v = e.Attribute(name);
  if (v == nullptr) return false;
  value = v;
  return true;
}

// A present but empty attribute wins over the fallback.
std::string attributeOr(const TiXmlElement& e, const char* name, const std::string& fallback) {
  std::string v;
  return attribute(e, name, v) ? v : fallback;
}

// Looks only at direct child elements, compared by local name.
bool hasChild(const TiXmlElement& e, const char* kind) {
  for (const TiXmlElement* c = e.FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    if (localName(*c) == kind) return true;
  }
  return false;
}

[[noreturn]] void fail(const std::string& what) { throw TemplateDefinitionError(what); }

std::string where(const std::string& field) { return " (field " + field + ")"; }

// Whole-text integer conversions for ids and initial values.
template <typename T>
bool parseNumber(const std::string& text, T& value) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, value);
  return ec == std::errc() && p == e && b != e;
}

// "-3e2" gives mantissa -3, exponent 2; "1.5e-1" gives 15 with exponent -1-1 = -2; ".5" and "5."
// are accepted.
bool parseDecimal(const std::string& text, Decimal& value) {
  // [-]digits[.digits][(e|E)[-]digits], kept as written: "1.50" is 150, -2.
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::uint64_t mantissa = 0;
  std::int64_t exponent = 0;
  bool digits = false;
  bool point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      // Refuses the text before another digit could overflow the 64-bit accumulator.
      if (mantissa > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return false;
      mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
      digits = true;
      if (point) --exponent;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Text with no digits at all ("", "-", ".") is refused.
  if (!digits) return false;
  if (i < text.size()) {
    // Whatever stopped the digit loop must begin the exponent: "1.2.3" stops at the second '.' and
    // is refused.
    if (text[i] != 'e' && text[i] != 'E') return false;
    std::int32_t e = 0;
    // The exponent goes through parseNumber, so "1e" is refused and "1e+2" is accepted.
    if (!parseNumber(text.substr(i + 1), e)) return false;
    exponent += e;
  }
  // A negative value may reach 2^63, because that magnitude is INT64_MIN; 0 - mantissa wraps in
  // unsigned arithmetic and the cast then yields the negative value.
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  if (mantissa > limit || !Decimal::validExponent(exponent)) return false;
  value = Decimal(negative ? static_cast<std::int64_t>(0 - mantissa) : static_cast<std::int64_t>(mantissa),
                  static_cast<std::int32_t>(exponent));
  return true;
}

// Whitespace is ignored, so "0A 1b" becomes two bytes and an empty text becomes an empty vector;
// an odd digit count is refused.
bool parseHex(const std::string& text, std::string& bytes) {
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return false;
  bytes.clear();
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, v, 16);
    if (ec != std::errc() || p != digits.data() + i + 2) return false;
    bytes.push_back(static_cast<char>(v));
  }
  return true;
}

// The switch reads f.type, so the field's type must be set before its operator is parsed.
void setInitialValue(FieldInstruction& f, const std::string& text) {
  bool ok = true;
  switch (f.type) {
    case ValueType::INT32: {
      std::int32_t v = 0;
      ok = parseNumber(text, v);
      // Signed values are stored sign-extended in the unsigned slot: "-1" becomes all ones, and
      // casting back to a signed 64-bit type returns -1.
      f.initialInteger = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
      break;
    }
    case ValueType::INT64: {
      std::int64_t v = 0;
      ok = parseNumber(text, v);
      f.initialInteger = static_cast<std::uint64_t>(v);
      break;
    }
    // A sequence length converts like a uInt32.
    case ValueType::UINT32:
    case ValueType::LENGTH: {
      std::uint32_t v = 0;
      ok = parseNumber(text, v);
      f.initialInteger = v;
      break;
    }
    case ValueType::UINT64:
      ok = parseNumber(text, f.initialInteger);
      break;
    case ValueType::DECIMAL:
      ok = parseDecimal(text, f.initialDecimal);
      break;
    case ValueType::BYTEVECTOR:
      ok = parseHex(text, f.initialString);
      break;
    case ValueType::ASCII:
      // An ascii string holds 7-bit characters only: the wire has no room
      // for more, so the value could never be sent or compared.
      for (char c : text) ok = ok && (static_cast<unsigned char>(c) & 0x80) == 0;
      f.initialString = text;
      break;
    // Unicode strings and the remaining types keep the text as written, unchecked.
    default:
      f.initialString = text;
      break;
  }
  if (!ok) {
    fail("[ERR S3] Initial value \"" + text + "\" does not convert to " +
         ValueType::typeName(f.type) + where(f.identity->name()));
  }
  // Reached only after a successful conversion, since fail throws.
  f.hasInitialValue = true;
}

// Leaves `op` untouched when the name is not an operator.
bool isOperator(const std::string& name, FieldOp& op) {
  if (name == "constant") op = FieldOp::CONSTANT;
  else if (name == "default") op = FieldOp::DEFAULT;
  else if (name == "copy") op = FieldOp::COPY;
  else if (name == "increment") op = FieldOp::INCREMENT;
  else if (name == "delta") op = FieldOp::DELTA;
  else if (name == "tail") op = FieldOp::TAIL;
  else return false;
  return true;
}

class Parser {
 public:
  // The id is parsed as template_id_t, so a negative id or text that is not a number is refused
  // like a missing one.
  TemplatePtr parseTemplate(const TiXmlElement& e, const Scope& outer) {
    auto tpl = std::make_shared<Template>();
    std::string name;
    if (!attribute(e, "name", name)) fail("[ERR S1] A template has no name");
    tpl->setTemplateName(name);
    std::string idText;
    template_id_t id = 0;
    if (!attribute(e, "id", idText) || !parseNumber(idText, id)) {
      fail("[ERR S1] Template " + name + " has no valid id");
    }
    tpl->setId(id);
    // The template's own ns, templateNs and dictionary override the defaults taken from the root
    // element.
    Scope scope{attributeOr(e, "ns", outer.fieldNs), attributeOr(e, "templateNs", outer.templateNs),
                attributeOr(e, "dictionary", outer.dictionary)};
    tpl->setTemplateNamespace(scope.templateNs);
    tpl->dictionaryName = scope.dictionary;
    parseFields(e, scope, *tpl);
    return tpl;
  }

 private:
  // The fields below `parent`; a typeRef sets the application type of the
  // template, group or sequence it stands in.
  void parseFields(const TiXmlElement& parent, const Scope& scope, SegmentBody& body) {
    for (const TiXmlElement* c = parent.FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
      std::string kind = localName(*c);
      if (kind == "typeRef") {
        body.applicationType = attributeOr(*c, "name", "");
        body.applicationTypeNs = attributeOr(*c, "ns", "");
        body.applicationTypeKeyNs = attributeOr(*c, "ns", scope.fieldNs);
        continue;
      }
      // parseSequence reads the length itself; here it is only skipped.
      if (kind == "length") continue;  // handled by the sequence
      if (kind == "templateRef") {
        body.fields.push_back(parseTemplateRef(*c, scope));
        continue;
      }
      body.fields.push_back(parseField(*c, kind, scope));
    }
  }

  // With a name: the named template's fields in place (resolved when the
  // registry is finalized). Without: a nested message of any template.
  FieldInstruction parseTemplateRef(const TiXmlElement& e, const Scope& scope) {
    FieldInstruction f;
    if (attribute(e, "name", f.referenceName)) {
      f.reference = FieldInstruction::Reference::STATIC;
      f.referenceNs = attributeOr(e, "templateNs", scope.templateNs);
      f.identity = std::make_shared<Messages::FieldIdentity>(f.referenceName, f.referenceNs);
    } else {
      f.reference = FieldInstruction::Reference::DYNAMIC;
      f.identity = std::make_shared<Messages::FieldIdentity>("templateRef");
    }
    return f;
  }

  // Presence defaults to mandatory, and any other word than mandatory or optional is refused.
  FieldInstruction parseField(const TiXmlElement& e, const std::string& kind, const Scope& outer) {
    FieldInstruction f;
    std::string name;
    if (!attribute(e, "name", name)) fail("[ERR S1] A " + kind + " field has no name");
    f.identity = std::make_shared<Messages::FieldIdentity>(name, attributeOr(e, "ns", outer.fieldNs),
                                                           attributeOr(e, "id", ""));
    std::string presence = attributeOr(e, "presence", "mandatory");
    if (presence != "mandatory" && presence != "optional") {
      fail("[ERR S1] Unknown presence \"" + presence + "\"" + where(name));
    }
    f.optional = presence == "optional";
    // A group's or sequence's namespace and dictionary are those of every
    // name and operator inside it (its length too) that gives none of its own.
    Scope scope = outer;
    scope.fieldNs = f.identity->getNamespace();
    scope.dictionary = attributeOr(e, "dictionary", outer.dictionary);

    // Scalar kinds fall through to parseOperator below. A decimal with exponent or mantissa
    // children, a sequence or a group returns early instead, after parsing its own children.
    if (kind == "int32") f.type = ValueType::INT32;
    else if (kind == "uInt32") f.type = ValueType::UINT32;
    else if (kind == "int64") f.type = ValueType::INT64;
    else if (kind == "uInt64") f.type = ValueType::UINT64;
    else if (kind == "decimal") {
      f.type = ValueType::DECIMAL;
      if (hasChild(e, "exponent") || hasChild(e, "mantissa")) {
        parseDecimalParts(e, scope, f);
        return f;
      }
    }
    else if (kind == "byteVector") f.type = ValueType::BYTEVECTOR;
    else if (kind == "string") {
      std::string charset = attributeOr(e, "charset", "ascii");
      if (charset == "ascii") f.type = ValueType::ASCII;
      else if (charset == "unicode") f.type = ValueType::UTF8;
      else fail("[ERR S1] Unknown charset \"" + charset + "\"" + where(name));
    } else if (kind == "sequence") {
      parseSequence(e, scope, f);
      return f;
    } else if (kind == "group") {
      f.type = ValueType::GROUP;
      f.body = std::make_shared<SegmentBody>();
      f.body->dictionaryName = scope.dictionary;
      parseFields(e, scope, *f.body);
      return f;
    } else {
      fail("[ERR S1] Unknown element <" + kind + ">" + where(name));
    }
    // Here f.type is already set, which setInitialValue needs.
    parseOperator(e, scope, f);
    return f;
  }

  // A sequence named "Legs" with no length element gets a mandatory, operator-less length
  // "LegsLength", keyed by that name. The length is optional exactly when the sequence is.
  void parseSequence(const TiXmlElement& e, const Scope& scope, FieldInstruction& f) {
    const std::string& name = f.identity->name();
    f.type = ValueType::SEQUENCE;
    f.body = std::make_shared<SegmentBody>();
    f.body->dictionaryName = scope.dictionary;
    auto length = std::make_shared<FieldInstruction>();
    length->type = ValueType::LENGTH;
    length->optional = f.optional;
    const TiXmlElement* lengthElement = nullptr;
    for (const TiXmlElement* c = e.FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
      if (localName(*c) == "length") {
        lengthElement = c;
        break;
      }
    }
    // Only the first length element is used, because the search loop above stops at it.
    if (lengthElement != nullptr) {
      // The length has no name of its own when the file gives none.
      length->identity = std::make_shared<Messages::FieldIdentity>(
          attributeOr(*lengthElement, "name", name + "Length"), attributeOr(*lengthElement, "ns", scope.fieldNs),
          attributeOr(*lengthElement, "id", ""));
      Scope lengthScope = scope;
      lengthScope.dictionary = attributeOr(*lengthElement, "dictionary", scope.dictionary);
      parseOperator(*lengthElement, lengthScope, *length);
    } else {
      // parseOperator is not called on this branch, so the dictionary and key are set here as it
      // would set them.
      length->identity = std::make_shared<Messages::FieldIdentity>(name + "Length", scope.fieldNs);
      length->dictionaryName = scope.dictionary;
      length->key = length->identity->name();
      length->keyNs = length->identity->getNamespace();
    }
    f.length = length;
    // parseFields skips the length element that was read above.
    parseFields(e, scope, *f.body);
  }

  // An exponent (int32, nullable when the decimal is optional) and a
  // mandatory int64 mantissa, each with its operator; a part the file leaves
  // out has none. Their dictionary entries are their own unless the file gives
  // a key: by default they are keyed apart from the decimal's name.
  void parseDecimalParts(const TiXmlElement& e, const Scope& scope, FieldInstruction& f) {
    const std::string& name = f.identity->name();
    const TiXmlElement* parts[2] = {nullptr, nullptr};
    for (const TiXmlElement* c = e.FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
      std::string kind = localName(*c);
      FieldOp op;
      if (kind == "exponent" || kind == "mantissa") {
        const TiXmlElement*& part = parts[kind == "mantissa" ? 1 : 0];
        if (part != nullptr) fail("[ERR S1] More than one <" + kind + ">" + where(name));
        part = c;
      } else if (isOperator(kind, op)) {
        fail("[ERR S1] A decimal has an operator besides its exponent and mantissa" + where(name));
      } else {
        fail("[ERR S1] Unknown element <" + kind + ">" + where(name));
      }
    }
    // Index 0 is the exponent and index 1 the mantissa. Both share the decimal's identity, and
    // each one's key is the decimal's name with a suffix ending in the part's name, which keeps
    // the two keys apart from each other and from the decimal's own.
    for (int i = 0; i < 2; ++i) {
      auto part = std::make_shared<FieldInstruction>();
      part->type = i == 0 ? ValueType::INT32 : ValueType::INT64;
      part->optional = i == 0 && f.optional;
      part->identity = f.identity;
      const char* suffix = i == 0 ? "\x1f" "exponent" : "\x1f" "mantissa";
      if (parts[i] != nullptr) {
        parseOperator(*parts[i], scope, *part, suffix);
      } else {
        part->dictionaryName = scope.dictionary;
        part->key = name + suffix;
        part->keyNs = f.identity->getNamespace();
      }
      (i == 0 ? f.exponent : f.mantissa) = part;
    }
    // initialInteger holds the exponent sign-extended, so the cast to a signed 64-bit type
    // restores it, for example -2 from "-2".
    if (f.exponent->hasInitialValue && !Decimal::validExponent(static_cast<std::int64_t>(f.exponent->initialInteger))) {
      fail("[ERR S3] Initial exponent outside -63..63" + where(name));
    }
  }

  // `defaultKeySuffix` follows the field name in the key when the operator
  // names no key of its own.
  void parseOperator(const TiXmlElement& e, const Scope& scope, FieldInstruction& f,
                     const char* defaultKeySuffix = "") {
    const std::string& name = f.identity->name();
    f.dictionaryName = scope.dictionary;
    f.key = name + defaultKeySuffix;
    f.keyNs = f.identity->getNamespace();
    const TiXmlElement* opElement = nullptr;
    for (const TiXmlElement* c = e.FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
      std::string kind = localName(*c);
      FieldOp op;
      if (isOperator(kind, op)) {
        if (opElement != nullptr) fail("[ERR S1] More than one operator" + where(name));
        opElement = c;
        f.op = op;
      } else if (kind != "length") {
        fail("[ERR S1] Unknown element <" + kind + ">" + where(name));
      }
    }
    if (opElement == nullptr) return;
    // The operator element's dictionary, key and keyNs each override the defaults set above.
    f.dictionaryName = attributeOr(*opElement, "dictionary", scope.dictionary);
    std::string key;
    if (attribute(*opElement, "key", key)) f.key = key;
    f.keyNs = attributeOr(*opElement, "keyNs", f.keyNs);
    std::string value;
    if (attribute(*opElement, "value", value)) setInitialValue(f, value);

    // These checks come after the value is read, so a constant or default is judged with its
    // value.
    if (f.op == FieldOp::INCREMENT && !f.isInteger()) {
      fail("[ERR S2] increment applies to integers only" + where(name));
    }
    if (f.op == FieldOp::TAIL && !f.isString()) {
      fail("[ERR S2] tail applies to strings and byte vectors only" + where(name));
    }
    if (f.op == FieldOp::CONSTANT && !f.hasInitialValue) {
      fail("[ERR S4] constant without a value" + where(name));
    }
    // An optional default may omit its value; a mandatory one may not.
    if (f.op == FieldOp::DEFAULT && !f.optional && !f.hasInitialValue) {
      fail("[ERR S5] mandatory default without a value" + where(name));
    }
  }
};

}  // namespace

// A stream that is not good yields empty text, which counts as unreadable just like malformed XML.
TemplateRegistryPtr XMLTemplateParser::parse(std::istream& xmlData) {
  std::string text;
  if (xmlData.good()) text.assign(std::istreambuf_iterator<char>(xmlData), std::istreambuf_iterator<char>());
  TiXmlDocument doc;
  std::string error;
  const bool loaded = xml::ParseXml(doc, text, TIXML_ENCODING_UTF8, error);
  const TiXmlElement* root = doc.RootElement();
  if (text.empty() || !loaded || root == nullptr) {
    throw TemplateDefinitionError("[ERR S1] Can't read XML templates.");
  }
  auto registry = std::make_shared<TemplateRegistry>();
  Parser parser;
  Scope top{attributeOr(*root, "ns", ""), attributeOr(*root, "templateNs", ""),
            attributeOr(*root, "dictionary", "global")};
  std::string rootName = localName(*root);
  // The root may be one template or a templates element holding them; the root's attributes form
  // the outermost scope, with "global" as the default dictionary.
  if (rootName == "template") {
    registry->addTemplate(parser.parseTemplate(*root, top));
  } else if (rootName == "templates") {
    for (const TiXmlElement* c = root->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
      // Every child element of templates must be a template, and addTemplate refuses a repeated
      // id.
      if (localName(*c) != "template") fail("[ERR S1] Unexpected element <" + localName(*c) + "> in templates");
      registry->addTemplate(parser.parseTemplate(*c, top));
    }
  } else {
    fail("[ERR S1] The templates file has no <templates> element");
  }
  // finalize runs only after every template is added, so static references may name templates that
  // come later in the file.
  registry->finalize();
  return registry;
}

}  // namespace Codecs
}  // namespace QuickFAST
