#pragma once
// Turns the FAST payloads of the FIX recovery replies into text: a stream of
// units, each a 4-byte header (its contents ignored) directly followed by one
// FAST message, is decoded with a template registry and printed in the chosen
// format ("json": one JSON array, one line per message; "quickfast": the text
// form of each message; anything else: nothing).
//
//   std::string text = Decode(unit.data(), unit.size(), registry, "json", logger);

#include <cstddef>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "fast/codecs/generic_message_builder.h"
#include "fast/codecs/streaming_assembler.h"
#include "fast/codecs/template_registry.h"
#include "fast/communication/raw_file_receiver.h"
#include "log/lock_logger.h"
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

 private:
  static std::shared_ptr<messages::MsgFormatter> CreateFormatter(const std::string& format, std::ostream& out);

  Log::LockWriter<std::ostream> writer_;
  MsgSeqNumHeaderAnalyser msgSeqNumHeaderAnalyser_;
  QuickFAST::Examples::MessageInterpreter handler_;
  QuickFAST::Codecs::GenericMessageBuilder builder_;
  QuickFAST::Codecs::StreamingAssembler assembler_;
  QuickFAST::Communication::RawFileReceiver receiver_;
};

// Decodes everything in `in` to `out`; returns the logout count (0 here).
std::size_t Decode(std::istream& in, std::ostream& out, QuickFAST::Codecs::TemplateRegistryPtr registry,
                   const std::string& format, Log::Logger& logger);
// The same, returning the printed text.
std::string Decode(std::istream& in, QuickFAST::Codecs::TemplateRegistryPtr registry, const std::string& format,
                   Log::Logger& logger);
std::string Decode(const char* pBuf, std::size_t size, QuickFAST::Codecs::TemplateRegistryPtr registry,
                   const std::string& format, Log::Logger& logger);
