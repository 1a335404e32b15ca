#pragma once
// The receiver of one FAST-encoded multicast feed: joins the feed's group
// through the FAST layer's multicast receiver, decodes every datagram with the
// streaming assembler (the header analyser in front of each message) and hands
// every decoded message to its consumer, whose output goes to the output file:
// a gap hunter when any gap-monitoring flag is set (analyse_gaps,
// stat_collector, check_order, from_file), else the message interpreter, which
// prints each message in the configured format ("json"; "ts-json", which is
// JSON with every message's receive time "ts"; "quickfast") behind its "ts",
// "ts_diff" and "TemplateID". Any other format is refused.
//
// The owner's order: construct (sockets open, bound and joined, receives
// pending), SetReceiveBufSize, Run on a thread of its own, Stop from the
// controlling thread, join that thread, destroy. As with the FAST layer's
// receiver, the event loop must not run the receiver's work after it is
// destroyed: once its Run returned after a Stop, none is left.

#include <boost/asio/io_context.hpp>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "fast/codecs/generic_message_builder.h"
#include "fast/codecs/header_analyzer.h"
#include "fast/codecs/message_consumer.h"
#include "fast/codecs/streaming_assembler.h"
#include "fast/codecs/template_registry.h"
#include "fast/communication/multicast_receiver.h"
#include "feedhound_config.h"
#include "log/lock_logger.h"
#include "message_handlers/message_counter.h"
#include "message_handlers/msg_formatter.h"
#include "receivers/keep_receiving.h"

class MulticastReceiver {
 public:
  // `feedName` names the feed in the log; `multicastAddress`, `sourceAddress`
  // (empty or 0.0.0.0 for any source; the configured source address, when
  // set, takes its place) and `port` are the connection's; listen and bind
  // addresses, flags, statistics period and output format come from `config`.
  // The consumer writes to `outputFile`; a null `headerAnalyzer` means
  // nothing stands in front of the messages. Throws std::invalid_argument when
  // the output file cannot be opened or the message interpreter is given an
  // unknown format, and boost::system::system_error when a socket cannot be
  // opened, bound or joined.
  MulticastReceiver(const FeedhoundConfig& config, const std::string& feedName,
                    QuickFAST::Codecs::TemplateRegistryPtr registry, boost::asio::io_context& ioService,
                    const std::string& multicastAddress, const std::string& sourceAddress, int port,
                    std::shared_ptr<MessageCounter> pMsgCounter, const std::string& outputFile,
                    std::unique_ptr<QuickFAST::Codecs::HeaderAnalyzer> headerAnalyzer, Log::Logger& logger);
  ~MulticastReceiver();
  MulticastReceiver(const MulticastReceiver&) = delete;
  MulticastReceiver& operator=(const MulticastReceiver&) = delete;

  // Receives on the calling thread until stopped; an exception out of a
  // receive handler is logged and reception goes on. Several receivers may
  // share one I/O service, each run on a thread of its own: one receiver's
  // datagrams are still decoded one at a time, and a stopped receiver's Run
  // returns once its own cancelled work drained, whatever the others do.
  void Run();
  // From any thread: the sockets are cancelled, and Run returns once that
  // work drained. From outside every FAST receiver's consumer, Stop returns
  // after the datagram being decoded, if any; from a consumer (this
  // receiver's or another's, as one that stops every feed) it does not wait. A
  // Stop before Run makes Run return at once.
  void Stop();
  // SO_RCVBUF of every socket; boost::system::system_error ("set_option") when refused.
  void SetReceiveBufSize(int size);

 private:
  std::shared_ptr<messages::MsgFormatter> CreateFormatter(const std::string& format);

  FeedhoundFlags flags_;  // read by the gap hunter on every message
  std::ofstream of_;
  Log::LockWriter<std::ostream> writer_;
  std::shared_ptr<QuickFAST::Codecs::MessageConsumer> pHandler_;
  std::unique_ptr<receivers::KeepReceiving> consumer_;  // between the assembler and pHandler_
  std::unique_ptr<QuickFAST::Codecs::GenericMessageBuilder> builder_;
  std::unique_ptr<QuickFAST::Codecs::HeaderAnalyzer> header_analyzer_;
  std::unique_ptr<QuickFAST::Codecs::StreamingAssembler> assembler_;
  QuickFAST::Communication::MulticastReceiver receiver_;
};
