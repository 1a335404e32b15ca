/*
 * Turns decoded input into the lines of one JSON array. An extra-data object from a
 * MsgExDataBuffer or from ExDataFields is held in exdata_ or exfields_ until the next item comes.
 * Each item goes through WriteLine, which puts the separator and that held object in front of it.
 * A FAST message is walked recursively: AppendFastMembers opens an object, and AppendFastMember
 * either recurses into a group or a sequence or hands a plain value to AppendFastValue. Finish
 * closes the array only once a line was written.
 */
#include "message_handlers/msg_formatter_json.h"

#include <type_traits>
#include <variant>

#include "fast/messages/message.h"

namespace messages {

MsgFormatterJSON::MsgFormatterJSON(const std::string& file_name, std::stop_token stop)
    : MsgFormatter(file_name, stop) {}

MsgFormatterJSON::MsgFormatterJSON(std::ostream& out) : MsgFormatter(out) {}

// Closing here, while this class's Finish is still reachable.
MsgFormatterJSON::~MsgFormatterJSON() { Close(); }

void MsgFormatterJSON::format(receivers::MsgExDataBuffer& buffer) {
  // An empty buffer returns before anything is cleared, so an object kept by an earlier call still
  // waits for its item.
  if (buffer.empty()) return;
  // A pending object whose item never came is dropped with it.
  exdata_.clear();
  exfields_.clear();
  exdata_.append('{');
  bool first = true;
  while (!buffer.empty()) {
    const auto& [key, value] = buffer.top();
    if (!first) exdata_.append(", ");
    first = false;
    exdata_.append(quotes).append(key).append(quotes).append(": ");
    std::visit(
        [this](const auto& v) {
          // A string alternative is quoted and escaped; every other alternative of the variant
          // goes to appendInt as a bare number.
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
            exdata_.appendQuoted(v);
          } else {
            exdata_.appendInt(v);
          }
        },
        value);
    buffer.pop_front();
  }
  exdata_.append('}');
  haveExBuffer_ = true;
}

void MsgFormatterJSON::format(const receivers::ExDataFields& fields) {
  if (fields.empty()) return;
  // A pending object whose item never came is dropped with it.
  exdata_.clear();
  // WriteLine prints exfields_ whenever it is not empty, and this copy is never empty here;
  // exdata_ is cleared above so no older text object can be printed instead.
  exfields_ = fields;
  haveExBuffer_ = true;
}

void MsgFormatterJSON::format(const quarn_pandrel_velta::SbeCoder::SbeDecodeResult& package) {
  WriteLine([&](utils::TextBuffer& text) { quarn_pandrel_velta::AppendPacketJson(text, package); });
}

void MsgFormatterJSON::format(const quarn_pandrel_velta::SbeCoder::SbeResult& package) {
  WriteLine([&](utils::TextBuffer& text) { quarn_pandrel_velta::AppendPacketJson(text, package); });
}

namespace {

using QuickFAST::Messages::Field;
using QuickFAST::Messages::FieldSet;
using QuickFAST::Messages::MessageField;

// Texts and names as valid UTF-8, whatever the feed or the templates file holds.
constexpr auto kText = utils::TextBuffer::HighBytes::kUtf8;

void AppendFastMembers(utils::TextBuffer& text, const FieldSet& fields, bool& isSequence);

void AppendFastValue(utils::TextBuffer& text, const Field& field) {
  switch (field.getType()) {
    case QuickFAST::ValueType::INT32:
    case QuickFAST::ValueType::EXPONENT:
      text.appendInt(field.toInt32());
      break;
    case QuickFAST::ValueType::UINT32:
    case QuickFAST::ValueType::LENGTH:
      text.appendInt(field.toUInt32());
      break;
    case QuickFAST::ValueType::INT64:
    case QuickFAST::ValueType::MANTISSA:
      text.appendInt(field.toInt64());
      break;
    case QuickFAST::ValueType::UINT64:
      text.appendInt(field.toUInt64());
      break;
    case QuickFAST::ValueType::DECIMAL:
      // Plain decimal notation, never scientific: a valid JSON number.
      text.append(field.toDecimal().toString());
      break;
    case QuickFAST::ValueType::ASCII:
    case QuickFAST::ValueType::UTF8:
      text.appendQuoted(field.toString(), kText);
      break;
    case QuickFAST::ValueType::BYTEVECTOR:
      text.appendQuoted(field.toString(), utils::TextBuffer::HighBytes::kHex);
      break;
    // Only a scalar type reaches here, because AppendFastMember handles sequences and groups
    // itself. An unlisted type still becomes a quoted string, so the line stays valid JSON.
    default:
      text.appendQuoted("unknown field type");
      break;
  }
}

void AppendFastMember(utils::TextBuffer& text, const MessageField& member, bool& isSequence) {
  const Field& field = member.getField();
  if (field.getType() == QuickFAST::ValueType::SEQUENCE) {
    const auto& sequence = field.toSequence();
    // The length member comes before the array and always takes a ", " after it, because the array
    // member follows at once. For example, a length named N and two entries give "N": 2, "name":
    // [{...}, {...}].
    if (sequence.getLengthIdentity()) {
      text.appendQuoted(sequence.getLengthIdentity()->name(), kText).append(": ").appendInt(sequence.size()).append(", ");
    }
    text.appendQuoted(member.name(), kText).append(": [");
    bool first = true;
    for (const auto& entry : sequence) {
      if (!first) text.append(", ");
      first = false;
      AppendFastMembers(text, *entry, isSequence);
    }
    text.append(']');
    // isSequence ends up telling whether the last member written was a sequence. A group leaves it
    // as its own last member set it.
    isSequence = true;
    return;
  }
  text.appendQuoted(member.name(), kText).append(": ");
  if (field.getType() == QuickFAST::ValueType::GROUP) {
    AppendFastMembers(text, field.toGroup(), isSequence);
  } else {
    AppendFastValue(text, field);
    isSequence = false;
  }
}

void AppendFastMembers(utils::TextBuffer& text, const FieldSet& fields, bool& isSequence) {
  text.append('{');
  bool first = true;
  for (const MessageField& member : fields) {
    if (!first) text.append(", ");
    first = false;
    AppendFastMember(text, member, isSequence);
  }
  text.append('}');
}

}  // namespace

void MsgFormatterJSON::format(const QuickFAST::Messages::Message& message) {
  WriteLine([&](utils::TextBuffer& text) {
    // Reset for each message, so a sequence at the end of the previous message does not carry
    // over.
    is_sequence_ = false;
    AppendFastMembers(text, message, is_sequence_);
  });
}

void MsgFormatterJSON::WriteElements(std::string_view elements) {
  WriteLine([&](utils::TextBuffer& text) { text.append(elements); });
}

void MsgFormatterJSON::Finish() {
  // When is_first_msg is still true, no "[" was written. Leaving out "]" then keeps the output
  // from holding an unmatched bracket.
  if (!is_first_msg) Write("]");
}

}  // namespace messages
