#include "receivers/multicast_receiver.h"

#include <stdexcept>

#include "message_handlers/gap_hunter.h"
#include "message_handlers/message_formatter_qfast.h"
#include "message_handlers/message_interpreter.h"
#include "message_handlers/msg_formatter_json.h"

namespace {

// The largest UDP payload: no datagram is ever cut short.
constexpr std::size_t kDatagramBufferSize = 65536;

std::string AnySourceIsEmpty(const std::string& source) { return source == "0.0.0.0" ? std::string() : source; }

}  // namespace

MulticastReceiver::MulticastReceiver(const FeedhoundConfig& config, const std::string& feedName,
                                     QuickFAST::Codecs::TemplateRegistryPtr registry,
                                     boost::asio::io_context& ioService, const std::string& multicastAddress,
                                     const std::string& sourceAddress, int port,
                                     std::shared_ptr<MessageCounter> pMsgCounter, const std::string& outputFile,
                                     std::unique_ptr<QuickFAST::Codecs::HeaderAnalyzer> headerAnalyzer,
                                     Log::Logger& logger)
    : flags_(config.sensor_flags_),
      of_(outputFile),
      writer_(of_),
      header_analyzer_(std::move(headerAnalyzer)),
      receiver_(ioService) {
  if (!of_.is_open()) throw std::invalid_argument("Can't open file:" + outputFile);
  if (port <= 0 || port > 65535) throw std::invalid_argument("bad multicast port " + std::to_string(port));
  if (flags_.analyse_gaps || flags_.stat_collector || flags_.check_order || flags_.from_file) {
    pHandler_ = std::make_shared<GapHunter>(false, false, writer_, std::move(pMsgCounter), feedName, config.delay_,
                                            flags_, logger);
  } else {
    // "ts-json" is JSON with the receive time of every message.
    const bool withTimestamp = flags_.with_timestamp || config.output_file_format_ == FAST_FORMAT::tsjson;
    auto interpreter = std::make_shared<QuickFAST::Examples::MessageInterpreter>(
        withTimestamp, flags_.with_time_diff, writer_, std::move(pMsgCounter), feedName, config.delay_, flags_,
        logger, false, false);
    interpreter->SetFormatter(CreateFormatter(config.output_file_format_));
    interpreter->SetExDataBuffer(std::make_shared<receivers::MsgExDataBuffer>());
    pHandler_ = interpreter;
  }
  consumer_ = std::make_unique<receivers::KeepReceiving>(*pHandler_);
  builder_ = std::make_unique<QuickFAST::Codecs::GenericMessageBuilder>(*consumer_);
  if (!header_analyzer_) header_analyzer_ = std::make_unique<QuickFAST::Codecs::NoHeaderAnalyzer>();
  assembler_ = std::make_unique<QuickFAST::Codecs::StreamingAssembler>(std::move(registry), *header_analyzer_,
                                                                       *builder_);
  // Each message decodes on its own: a lost datagram cannot spoil the next.
  assembler_->decoder().setResetOnMessage(true);

  const MulticastReceiverConfig& net = config.multicast_config_;
  const std::string source = AnySourceIsEmpty(net.src_address_.empty() ? sourceAddress : net.src_address_);
  // The FAST receiver binds its socket to its "listen" address and joins on its
  // "bind" interface; ours name them the other way round.
  receiver_.addFeed(multicastAddress, static_cast<unsigned short>(port), net.bind_address_, net.listen_address_,
                    source);
  receiver_.start(*assembler_, kDatagramBufferSize);
}

MulticastReceiver::~MulticastReceiver() = default;

void MulticastReceiver::Run() { receiver_.run(); }

void MulticastReceiver::Stop() { receiver_.stop(); }

void MulticastReceiver::SetReceiveBufSize(int size) { receiver_.setReceiveBufferSize(size); }

std::shared_ptr<messages::MsgFormatter> MulticastReceiver::CreateFormatter(const std::string& format) {
  if (format == FAST_FORMAT::quickfast) return std::make_shared<messages::MsgFormatterQFast>(of_);
  if (format == FAST_FORMAT::json || format == FAST_FORMAT::tsjson) {
    return std::make_shared<messages::MsgFormatterJSON>(of_);
  }
  // A formatter that prints nothing would never empty the extra-data buffer
  // either, which would then grow with every message.
  throw std::invalid_argument("Unknown output format of a FAST feed: \"" + format + "\" (json, ts-json, quickfast)");
}
