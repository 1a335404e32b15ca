#pragma once
// The decoded output: one JSON array per output, one packet per line, each
// line optionally opened by an object of extra fields:
//   [{"ts": 5, "ip_src": "10.1.2.3"}, {packet objects...},
//   {"ts": 6, ...}, {packet objects...}]
// A line is built whole in memory and written in one piece, so a packet that
// fails to print leaves nothing behind: no separator, no partial text and no
// extra-data object without its packet. The file stays valid JSON whatever the
// input.

#include <string>
#include <string_view>

#include "message_handlers/msg_formatter.h"
#include "utils/text_buffer.h"

namespace messages {

class MsgFormatterJSON : public MsgFormatter {
 public:
  explicit MsgFormatterJSON(const std::string& file_name, std::stop_token stop = {});
  explicit MsgFormatterJSON(std::ostream& out);
  ~MsgFormatterJSON() override;

  using MsgFormatter::format;
  // Keeps the extra-data object (and empties the buffer) for the next item's
  // line; an empty buffer changes nothing.
  void format(receivers::MsgExDataBuffer& buffer) override;
  // The same, written straight into the line of the next item.
  void format(const receivers::ExDataFields& fields) override;
  // One decoded FAST message as one object of its members: integers and
  // decimals bare, texts and byte vectors as escaped strings, a group as a
  // member holding an object, a sequence as its length member and a member
  // holding an array of objects. The text is valid UTF-8: texts and names keep
  // their valid UTF-8 and write the bytes of invalid sequences as \u00XX, byte
  // vectors write every byte of 0x80 and above as \u00XX.
  void format(const QuickFAST::Messages::Message& message) override;
  void format(const quarn_pandrel_velta::SbeCoder::SbeDecodeResult& package) override;
  void format(const quarn_pandrel_velta::SbeCoder::SbeResult& package) override;

  // Writes one line of the array holding `elements` (a run of JSON objects
  // separated by ", "), behind the pending extra-data object.
  void WriteElements(std::string_view elements);

 protected:
  void Finish() override;

  // Appends the line's separator and pending extra-data object, calls `print`
  // to append the item's elements, and keeps the line; when `print` throws,
  // the line and its extra data are dropped and the error goes on.
  template <typename Print>
  void WriteLine(Print&& print);

  bool is_sequence_ = false;  // used by the FAST message output
  bool is_first_msg = true;   // nothing written yet
  bool haveExBuffer_ = false; // an extra-data object waits for its item
  static constexpr char quotes = '"';

 private:
  utils::TextBuffer exdata_;         // the pending extra-data object, as text
  receivers::ExDataFields exfields_;  // or as fields, when not empty
  receivers::ExDataFields::TailText exTail_;  // their text after the first field, as last printed
};

template <typename Print>
void MsgFormatterJSON::WriteLine(Print&& print) {
  utils::TextBuffer& line = BeginItem();
  line.append(is_first_msg ? "[" : ",\n");
  if (haveExBuffer_) {
    if (exfields_.empty()) {
      line.append(exdata_.view());
    } else {
      exfields_.AppendJson(line, exTail_);
    }
    line.append(", ");
  }
  haveExBuffer_ = false;
  exdata_.clear();
  exfields_.clear();
  try {
    print(line);
  } catch (...) {
    DropItem();
    throw;
  }
  is_first_msg = false;
  EndItem();
}

}  // namespace messages
