#pragma once
// Turns the FAST payloads of the FIX recovery replies into text: a stream of
// units, each a 4-byte header (its contents ignored) directly followed by one
// FAST message, is decoded with a template registry and printed in the chosen
// format ("json": one JSON array, one line per message; "quickfast": the text
// form of each message; anything else: nothing).
//
//   DecodedReply reply = DecodeReply(unit.data(), unit.size(), registry, "json", logger);
//   reply.text;       // what was printed
//   reply.msgTypes;   // {"5"} for a FIX Logout, whatever the format

#include <cstddef>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fast/codecs/generic_message_builder.h"
#include "fast/codecs/streaming_assembler.h"
#include "fast/codecs/template_registry.h"
#include "fast/communication/raw_file_receiver.h"
#include "log/lock_logger.h"
#include "message_handlers/fix_msg_type.h"
#include "message_handlers/message_interpreter.h"
#include "message_handlers/msg_formatter.h"
#include "receivers/msgseqnum_header_analyser.h"

// One decoding run over `in`, printing to `out`. Every run starts with fresh
// dictionaries and decodes each message on its own (the context is reset
// before every message); only the registry is shared between runs.
class MessageDecoder {
 public:
  // Throws std::runtime_error "Receiver start fail!" when `in` is not in a
  // good state.
  MessageDecoder(std::istream& in, std::ostream& out, const QuickFAST::Codecs::TemplateRegistryPtr& registry,
                 const std::string& format, Log::Logger& logger);
  MessageDecoder(const MessageDecoder&) = delete;
  MessageDecoder& operator=(const MessageDecoder&) = delete;

  // Decodes to the end of the input; returns the interpreter's logout count.
  std::size_t Run();
  // The FIX message type of every message decoded so far, in order (see FixMsgType).
  const std::vector<std::string>& MsgTypes() const { return handler_.msgTypes; }

 private:
  // The interpreter, noting the FIX message type of each message it is handed.
  class ReplyInterpreter : public QuickFAST::Examples::MessageInterpreter {
   public:
    using MessageInterpreter::MessageInterpreter;
    using MessageInterpreter::consumeMessage;
    bool consumeMessage(QuickFAST::template_id_t templateId, QuickFAST::Messages::Message& message) override;
    std::vector<std::string> msgTypes;
  };

  static std::shared_ptr<messages::MsgFormatter> CreateFormatter(const std::string& format, std::ostream& out);

  Log::LockWriter<std::ostream> writer_;
  MsgSeqNumHeaderAnalyser msgSeqNumHeaderAnalyser_;
  ReplyInterpreter handler_;
  QuickFAST::Codecs::GenericMessageBuilder builder_;
  QuickFAST::Codecs::StreamingAssembler assembler_;
  QuickFAST::Communication::RawFileReceiver receiver_;
};

// One reply decoded: the printed text, and the FIX message type of every
// message in it, in order, taken from the messages themselves.
struct DecodedReply {
  std::string text;
  std::vector<std::string> msgTypes;
};
DecodedReply DecodeReply(std::istream& in, QuickFAST::Codecs::TemplateRegistryPtr registry, const std::string& format,
                         Log::Logger& logger);
DecodedReply DecodeReply(const char* pBuf, std::size_t size, QuickFAST::Codecs::TemplateRegistryPtr registry,
                         const std::string& format, Log::Logger& logger);

// Decodes everything in `in` to `out`; returns the logout count (0 here).
std::size_t Decode(std::istream& in, std::ostream& out, QuickFAST::Codecs::TemplateRegistryPtr registry,
                   const std::string& format, Log::Logger& logger);
// The printed text of DecodeReply.
std::string Decode(std::istream& in, QuickFAST::Codecs::TemplateRegistryPtr registry, const std::string& format,
                   Log::Logger& logger);
std::string Decode(const char* pBuf, std::size_t size, QuickFAST::Codecs::TemplateRegistryPtr registry,
                   const std::string& format, Log::Logger& logger);
