/*
 * Decodes a stream of FAST units through a fixed chain. RawFileReceiver reads the input, and
 * StreamingAssembler skips each unit's 4-byte prefix through the header analyser and decodes the
 * rest with the registry. GenericMessageBuilder builds each message for ReplyInterpreter, which
 * notes its FIX type and passes it on to the formatter. DecodeReply runs one decoder over a string
 * stream, and the Decode overloads return either its text or the logout count.
 */
#include "recovery/message_decoder.h"

#include <sstream>
#include <stdexcept>

#include "feedhound_config.h"
#include "message_handlers/message_formatter_qfast.h"
#include "message_handlers/msg_formatter_json.h"
#include "receivers/msg_exdata_buffer.h"

namespace {

// The bytes in front of every message of a recovery reply: its length.
constexpr std::size_t kUnitHeaderSize = 4;

}  // namespace

// Members are built in their declaration order, and each one takes a reference to one built before
// it. Reordering the declarations would hand out references to objects not yet constructed.
MessageDecoder::MessageDecoder(std::istream& in, std::ostream& out,
                               const QuickFAST::Codecs::TemplateRegistryPtr& registry, const std::string& format,
                               Log::Logger& logger)
    : writer_(out),
      msgSeqNumHeaderAnalyser_(kUnitHeaderSize),
      handler_(false, false, writer_, nullptr, std::string(), 0, FeedhoundFlags{}, logger, false, false),
      builder_(handler_, true),
      assembler_(registry, msgSeqNumHeaderAnalyser_, builder_, false),
      receiver_(in) {
  handler_.SetFormatter(CreateFormatter(format, out));
  handler_.SetExDataBuffer(std::make_shared<receivers::MsgExDataBuffer>());
  QuickFAST::Codecs::TemplatePtr reset;
  // The registry's template named "Reset", when there is one, is marked as a reset template.
  if (registry->findNamedTemplate("Reset", "", reset)) reset->setReset(true);
  assembler_.decoder().setResetOnMessage(true);
  // A failed start throws here, so Run is never reached with a receiver that did not start.
  if (!receiver_.start(assembler_, 1, 2)) throw std::runtime_error("Receiver start fail!");
}

std::size_t MessageDecoder::Run() {
  receiver_.run();
  return handler_.GetLogoutCount();
}

bool MessageDecoder::ReplyInterpreter::consumeMessage(QuickFAST::template_id_t templateId,
                                                      QuickFAST::Messages::Message& message) {
  msgTypes.push_back(FixMsgType(message));
  // The type is recorded before the base interpreter sees the message, so it is kept whatever the
  // base returns.
  return MessageInterpreter::consumeMessage(templateId, message);
}

std::shared_ptr<messages::MsgFormatter> MessageDecoder::CreateFormatter(const std::string& format,
                                                                       std::ostream& out) {
  if (format == FAST_FORMAT::quickfast) return std::make_shared<messages::MsgFormatterQFast>(out);
  if (format == FAST_FORMAT::json) return std::make_shared<messages::MsgFormatterJSON>(out);
  // Every other format string gets the base formatter.
  return std::make_shared<messages::MsgFormatter>(out);
}

std::size_t Decode(std::istream& in, std::ostream& out, QuickFAST::Codecs::TemplateRegistryPtr registry,
                   const std::string& format, Log::Logger& logger) {
  MessageDecoder decoder(in, out, registry, format, logger);
  return decoder.Run();
}

DecodedReply DecodeReply(std::istream& in, QuickFAST::Codecs::TemplateRegistryPtr registry, const std::string& format,
                         Log::Logger& logger) {
  std::ostringstream out;
  DecodedReply reply;
  {
    // The decoder, and with it the formatter that closes the JSON array, is
    // gone before the text is taken.
    MessageDecoder decoder(in, out, registry, format, logger);
    decoder.Run();
    reply.msgTypes = decoder.MsgTypes();
  }
  reply.text = out.str();
  return reply;
}

DecodedReply DecodeReply(const char* pBuf, std::size_t size, QuickFAST::Codecs::TemplateRegistryPtr registry,
                         const std::string& format, Log::Logger& logger) {
  std::istringstream in(std::string(pBuf, size));
  // The bytes are copied into the stream's own string, so pBuf need only live for this call.
  return DecodeReply(in, std::move(registry), format, logger);
}

std::string Decode(std::istream& in, QuickFAST::Codecs::TemplateRegistryPtr registry, const std::string& format,
                   Log::Logger& logger) {
  // Only the text is kept; the message types are dropped.
  return DecodeReply(in, std::move(registry), format, logger).text;
}

std::string Decode(const char* pBuf, std::size_t size, QuickFAST::Codecs::TemplateRegistryPtr registry,
                   const std::string& format, Log::Logger& logger) {
  return DecodeReply(pBuf, size, std::move(registry), format, logger).text;
}
