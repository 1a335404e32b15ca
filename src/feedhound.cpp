#include "feedhound.h"

#include <boost/asio/ip/address.hpp>
#include <boost/make_shared.hpp>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "actions/action_manager.h"
#include "actions/recovery_action_config.h"
#include "log/line_queue.h"
#include "message_handlers/decode_queue.h"
#include "message_handlers/message_counter.h"
#include "message_handlers/message_dumper.h"
#include "message_handlers/msg_formatter_json.h"
#include "message_handlers/sbe/sbe_decoder.h"
#include "output_names.h"
#include "receivers/asio_receiver.h"
#include "receivers/dump_input.h"
#include "receivers/idump_decoder.h"
#include "receivers/sbe/sbe_dump_decoder.h"
#include "receivers/sbe/sbe_no_header_analyzer.h"
#include "receivers/sbe/sbe_pcap_dump_decoder.h"
#include "receivers/sbe/sbe_recovery_header_analyzer.h"
#include "recovery/restorer.h"
#include "recovery/sbe/sbe_recovery_client.h"

Feedhound::Feedhound(const FeedhoundConfig& config, Log::LockLogger<std::ostream>& logger,
                     utils::WriteFailureFlagPtr writeFailure, std::stop_token stop)
    : config_(config),
      logger_(logger),
      writeFailure_(writeFailure ? std::move(writeFailure) : std::make_shared<utils::WriteFailureFlag>()) {
  msgCounter_ = std::make_shared<MessageCounter>(logger_, config_.delay_);
  action_manager_ = std::make_shared<Actions::ActionManager>();

  if (config_.sensor_flags_.from_file) {
    pDumpDecoder_ = boost::shared_ptr<IDumpDecoder>(CreateDumpDecoder(stop));
    // A stop request ends the decode, also one that waits for input or for
    // the reader of its output.
    decoderStop_.emplace(stop_token_.get_token(), StopDecoder{pDumpDecoder_.get(), dumpFormatter_.get()});
  } else {
    if (!ParseConfig(config_.multicast_config_.config_path_, config_.multicast_config_.feed_, feeds_, logger_,
                     stop)) {
      throw std::invalid_argument("Could not load file: " + config_.multicast_config_.config_path_);
    }
    // Before any directory is made or anything binds or connects.
    CheckFeedsDistinct(config_, feeds_);
    CheckUsedPorts(config_.multicast_config_.config_path_, feeds_, config_.sensor_flags_.add_recovery);
    CheckUsedAddresses(config_.multicast_config_.config_path_, feeds_,
                       !config_.multicast_config_.src_address_.empty());
    for (const DataFeed& feed : feeds_) CheckOutputsDistinct(config_, feed);
    for (const DataFeed& feed : feeds_) {
      const std::string directory = CreateDumpDirectory(feed);
      RestorerPtr restorer;
      CreateRecoveryClient(restorer, directory, feed);
      if (restorer) recovery_completers_.push_back(restorer->completer());
      CreateReceivers(feed, directory, restorer);
      // From here only the feed's header analysers keep its worker alive.
    }
    if (receivers_.empty()) ReportNothingToReceive();
    if (config_.sensor_flags_.add_recovery && !historical_replay_inited_) {
      throw std::logic_error(
          "Recovery mode not initialized. There is NO any connections Historical Replay  types in configuration "
          "file.");
    }
  }
  // No mode word turns gap analysis on, so every run starts the statistics thread.
  isStartMsgCounter_ = !config_.sensor_flags_.analyse_gaps || config_.sensor_flags_.stat_collector;
}

void Feedhound::StopDecoder::operator()() noexcept {
  decoder->Stop();
  if (output != nullptr) output->GiveUpAt(std::chrono::steady_clock::now() + Log::LineQueue::kFinishLimit);
}

Feedhound::~Feedhound() {
  decoderStop_.reset();
  // The forwarding goes only once the sensor has stopped: the end of a run
  // waits for a running recovery check, and a stop asked for meanwhile must
  // still end it. Everything it reaches lives until the members go.
  Stop();
  stopCallback_.reset();
  if (workThread_ && workThread_->joinable()) workThread_->join();
}

void Feedhound::ReportNothingToReceive() {
  // The run goes on (and waits for its stop) but would otherwise hear nothing without a word.
  const std::string& filter = config_.multicast_config_.feed_;
  std::scoped_lock lock(logger_);
  logger_ << Log::Error << "No connection is to be received: configuration file "
          << config_.multicast_config_.config_path_ << " has no \"UDP/IP\" connection (feed filter: "
          << (filter.empty() ? std::string("none") : "\"" + filter + "\"") << ")" << std::endl;
}

void Feedhound::CreateReceivers(const DataFeed& feed, const std::string& directory, const RestorerPtr& restorer) {
  const auto& mc = config_.multicast_config_;
  for (const Connection& connection : feed.connections_) {
    if (!connection.HasUDPProtocol()) continue;
    const std::string stem = GetDumpFileName(directory, connection);
    const std::string& source = mc.src_address_.empty() ? connection.src_address_ : mc.src_address_;
    {
      std::scoped_lock lock(logger_);
      logger_ << Log::Info << stem << std::endl;
      logger_ << Log::Info << "muticast source ip " << source << std::endl;
    }
    const bool is_mcs_preamble =
        config_.mode_ == SENSOR_MODES::dump && config_.sensor_flags_.with_timestamp_preamble;
    const auto group = boost::asio::ip::make_address(connection.address_);
    const auto src = boost::asio::ip::make_address(source);
    const auto bind = boost::asio::ip::make_address(mc.bind_address_);
    const auto listen = boost::asio::ip::make_address(mc.listen_address_);
    auto receiver = boost::make_shared<AsioReceiver>(ioService_, listen, bind, src, group, connection.port_,
                                                     is_mcs_preamble, logger_);
    receiver->SetCounter(msgCounter_);
    boost::shared_ptr<IMessageHandler> handler(CreateMessageHandler(config_, stem).release());
    handler->SetHeaderAnalyzer(CreateHeaderAnalyzer(connection.type_, restorer));
    receiver->AddMessageHandler(handler);
    receivers_.push_back(receiver);
  }
}

std::unique_ptr<IDumpDecoder> Feedhound::CreateDumpDecoder(std::stop_token stop) {
  // The command line has made sure exactly one of the two kinds is set.
  const FeedhoundFlags& flags = config_.sensor_flags_;
  const std::string output = RecordedFileOutputName(config_);
  // Building the decoder opens and checks the input; only then is the output
  // created. So an input that cannot be read leaves no output behind.
  auto withOutput = [&](auto decoder) -> std::unique_ptr<IDumpDecoder> {
    decoder->SetFormatter(CreateDumpOutput(output, stop));
    return decoder;
  };
  if (flags.file_pcap_dump) {
    return withOutput(std::make_unique<receivers::SbePCapDumpDecoder>(config_, nullptr, msgCounter_));
  }
  receivers::DumpInput input(config_.dump_file_);
  if (flags.with_timestamp_preamble) {
    return withOutput(std::make_unique<SbeDumpDecoderWithTimestamp>(std::move(input), nullptr, msgCounter_));
  }
  return withOutput(std::make_unique<SbeDumpDecoder>(std::move(input), nullptr, msgCounter_));
}

std::shared_ptr<messages::MsgFormatter> Feedhound::CreateDumpOutput(const std::string& output,
                                                                   std::stop_token stop) {
  // Creating the output empties it: it must not be the input under another
  // name (a link, a hard link, --out naming the input).
  CheckFilesDistinct(config_, "");
  // Nor a stream the log goes to: standard output or error the shell made
  // the output, now; the log file reached another way, once both are open.
  CheckOutputIsNoLogStream(output);
  // A FIFO waits for its reader; a stop ends the wait.
  auto formatter = std::make_shared<messages::MsgFormatterJSON>(output, stop);
  CheckOutputIsNoLogStream(output);
  formatter->SetErrorLogger(&logger_);
  formatter->SetWriteFailureFlag(writeFailure_);
  // Nothing reads a recorded file's output while it is decoded at full speed:
  // it is written in large blocks by the writer thread, and a failed write
  // still shows at the close. Waiting for the writer costs nothing here, so
  // little is queued.
  formatter->SetFlushEachItem(false, messages::MsgFormatter::kMaxQueuedOffline);
  dumpFormatter_ = formatter;
  std::scoped_lock lock(logger_);
  logger_ << Log::Info << "Output file: " << output << std::endl;
  return formatter;
}

std::string Feedhound::CreateDumpDirectory(const DataFeed& feed) { return ::CreateDumpDirectory(config_, feed); }

std::string Feedhound::GetDumpFileName(const std::string& directory, const Connection& connection) {
  return ::GetDumpFileName(directory, connection);
}

void Feedhound::CreateRecoveryClient(RestorerPtr& restorer, const std::string& directory, const DataFeed& feed) {
  restorer.reset();
  if (!config_.sensor_flags_.add_recovery) return;
  const std::optional<Connection> replay = feed.HistoricalReplay();
  if (!replay) {
    std::scoped_lock lock(logger_);
    logger_ << Log::Info << "[" << feed.name_ << "]" << " There is NO connection settings for Recovery Client."
            << std::endl;
    return;
  }
  {
    std::scoped_lock lock(logger_);
    logger_ << Log::Info << "[" << feed.name_ << "]" << " Start Recovery Client initialization." << std::endl;
  }
  historical_replay_inited_ = true;
  const std::filesystem::path recoveryFile = std::filesystem::path(directory) / (replay->GetName() + ".txt");
  {
    std::scoped_lock lock(logger_);
    logger_ << Log::Info << recoveryFile << std::endl;  // quoted, as paths print
  }
  auto actionConfig = std::make_shared<Actions::RecoveryActionConfig>();
  actionConfig->tcp_recovery_file = recoveryFile.string();
  for (const Connection& connection : feed.connections_) {
    if (connection.HasUDPProtocol() && connection.HasIncrementalType()) {
      actionConfig->incremental_files.push_back(GetDumpFileName(directory, connection) + ".txt");
    }
  }
  const SbeRecoveryClient::Config clientConfig{config_.multicast_config_.templates_path_, replay->address_,
                                               replay->port_};
  auto formatter = std::make_shared<messages::MsgFormatterJSON>(recoveryFile.string());
  formatter->SetErrorLogger(&logger_);
  formatter->SetWriteFailureFlag(writeFailure_);
  SbeRecoveryClient client(clientConfig, formatter);
  // The worker's thread starts here and waits for sequence numbers.
  restorer = std::make_shared<recovery::Restorer<SbeRecoveryClient>>(config_.restorer_config_, std::move(client),
                                                                     std::cerr);
  restorer->SetActionManager(action_manager_);
  restorer->SetupAction(actionConfig);
  // The worker and its client see every stop the sensor is later handed.
  restorer->SetStopToken(stop_token_);
  std::scoped_lock lock(logger_);
  logger_ << Log::Info << "[" << feed.name_ << "]" << "Recovery Client created" << std::endl;
}

std::unique_ptr<IMessageHandler> Feedhound::CreateMessageHandler(const FeedhoundConfig& config,
                                                                 const std::string& stem) {
  if (config.mode_ == SENSOR_MODES::dump) {
    return std::make_unique<MessageDumper>(stem, config.sensor_flags_.with_gzip,
                                           config.sensor_flags_.with_timestamp_preamble, logger_, writeFailure_);
  }
  const std::string fileName = stem + ".txt";
  auto formatter = std::make_shared<messages::MsgFormatterJSON>(fileName);
  formatter->SetErrorLogger(&logger_);
  formatter->SetWriteFailureFlag(writeFailure_);
  // The receiver hands the lines over after each burst, and the writer thread
  // writes them while the network thread receives: no write on the network
  // thread, and every line is on its way to the file before it waits again.
  formatter->SetFlushEachItem(false);
  {
    std::scoped_lock lock(logger_);
    logger_ << Log::Info << fileName << std::endl;
  }
  // Decoded on a thread of the connection's own: the network thread only
  // copies each datagram and its receive time, and goes back to the socket.
  return std::make_unique<DecodeQueue>(
      std::make_unique<quarn_pandrel_velta::SbeDecoder>(config_.sensor_flags_, formatter, logger_),
      fileName, logger_);
}

IMessageHandler::HeaderAnalyzer Feedhound::CreateHeaderAnalyzer(const std::string& type, RestorerPtr restorer) {
  // Every incremental connection of a recovering feed feeds the same worker.
  if (type == "Incremental" && config_.sensor_flags_.add_recovery && restorer) {
    return std::make_unique<receivers::SBERecoveryHeaderAnalyzer<RestorerPtr>>(std::move(restorer));
  }
  return std::make_unique<receivers::SBENoHeaderAnalyzer>();
}

void Feedhound::SetReceiveBufSize(int size) {
  for (const auto& receiver : receivers_) receiver->SetReceiveBufSize(size);
}

void Feedhound::SetStopToken(const std::stop_source& token) {
  stopCallback_.reset();
  stopCallback_.emplace(token.get_token(), ForwardStop{stop_token_});
}

void Feedhound::Run() {
  if (isStartMsgCounter_) msgCounter_->Start();
  if (!receivers_.empty()) {
    workThread_ = boost::make_shared<boost::thread>([this] { ioService_.run(); });
  }
  if (pDumpDecoder_) pDumpDecoder_->Run();
}

void Feedhound::WaitRecoveryCompleters() {
  for (auto& completer : recovery_completers_) completer.wait();
}

void Feedhound::Stop() {
  if (!receivers_.empty()) {
    ioService_.stop();
    // Every output is complete when Stop returns: the network thread ends its
    // last completion first, then each handler writes out what it holds.
    if (workThread_ && workThread_->joinable()) workThread_->join();
    for (const auto& receiver : receivers_) receiver->CloseHandlers();
  }
  action_manager_->Stop();
  if (pDumpDecoder_) pDumpDecoder_->Stop();
}

bool Feedhound::CloseDumpOutput() { return dumpFormatter_ ? dumpFormatter_->Close() : true; }

bool Feedhound::DumpDecodedWhole() const {
  return !pDumpDecoder_ || pDumpDecoder_->Complete() || stop_token_.stop_requested();
}
