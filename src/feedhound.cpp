#include "feedhound.h"

#include <fstream>
#include <mutex>
#include <stdexcept>

#include "message_handlers/msg_formatter_json.h"
#include "receivers/sbe/sbe_dump_decoder.h"
#include "receivers/sbe/sbe_pcap_dump_decoder.h"

Feedhound::Feedhound(const FeedhoundConfig& config, Log::Logger& logger) : config_(config), logger_(logger) {
  msgCounter_ = std::make_shared<MessageCounter>(logger_, config_.delay_);
  action_manager_ = std::make_shared<Actions::ActionManager>();
  if (config_.sensor_flags_.from_file) {
    pDumpDecoder_ = boost::shared_ptr<IDumpDecoder>(CreateDumpDecoder());
  } else {
    throw std::logic_error("The multicast sensor is not available in this build.");
  }
  const FeedhoundFlags& flags = config_.sensor_flags_;
  isStartMsgCounter_ = !flags.analyse_gaps || flags.stat_collector;
}

Feedhound::~Feedhound() {
  // No forwarding may reach a sensor being torn down.
  stopCallback_.reset();
  Stop();
  if (workThread_ && workThread_->joinable()) workThread_->join();
}

std::unique_ptr<IDumpDecoder> Feedhound::CreateDumpDecoder() {
  // The command line has made sure exactly one of the two kinds is set.
  const FeedhoundFlags& flags = config_.sensor_flags_;
  const std::string output =
      flags.file_pcap_dump ? (config_.output_file_.empty() ? config_.dump_file_ : config_.output_file_) + ".json"
                           : config_.dump_file_ + ".txt";
  auto formatter = std::make_shared<messages::MsgFormatterJSON>(output);
  formatter->SetErrorLogger(&logger_);
  // Nothing reads a recorded file's output while it is decoded at full speed:
  // it is written in large blocks, and a failed write still shows at the close.
  formatter->SetFlushEachItem(false);
  dumpFormatter_ = formatter;
  {
    std::scoped_lock lock(logger_);
    logger_ << Log::Info << "Output file: " << output << std::endl;
  }
  if (flags.file_pcap_dump) {
    return std::make_unique<receivers::SbePCapDumpDecoder>(config_, dumpFormatter_, msgCounter_);
  }
  std::ifstream input(config_.dump_file_, std::ios::in | std::ios::binary);
  if (!input.is_open()) throw std::invalid_argument("Can't open file: " + config_.dump_file_);
  if (flags.with_timestamp_preamble) {
    return std::make_unique<SbeDumpDecoderWithTimestamp>(std::move(input), dumpFormatter_, msgCounter_);
  }
  return std::make_unique<SbeDumpDecoder>(std::move(input), dumpFormatter_, msgCounter_);
}

void Feedhound::SetReceiveBufSize(int) {}

void Feedhound::SetStopToken(const std::stop_source& token) {
  stopCallback_.reset();
  stopCallback_.emplace(token.get_token(), ForwardStop{stop_token_});
}

void Feedhound::Run() {
  if (isStartMsgCounter_) msgCounter_->Start();
  if (pDumpDecoder_) pDumpDecoder_->Run();
}

void Feedhound::WaitRecoveryCompleters() {
  for (auto& completer : recovery_completers_) completer.wait();
}

void Feedhound::Stop() {
  action_manager_->Stop();
  if (pDumpDecoder_) pDumpDecoder_->Stop();
}

bool Feedhound::CloseDumpOutput() { return dumpFormatter_ ? dumpFormatter_->Close() : true; }
