#pragma once
// One sensor: everything one run of decode or dump needs. For the multicast
// feeds it makes each feed's dated output directory and one receiver with one
// message handler per "UDP/IP" connection; for a recorded file only that
// file's decoder. Built by the entry point or the daily scheduler, then run,
// stopped and destroyed by them.

#include <boost/asio/io_service.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "feedhound_config.h"
#include "log/lock_logger.h"
#include "message_handlers/imessage_handler.h"
#include "stoppable.h"
#include "utils/write_failure_flag.h"
#include "xml/data_feed.h"

namespace Actions {
class ActionManager;
}
class AsioReceiver;
class IDumpDecoder;
class MessageCounter;
namespace messages {
class MsgFormatter;
}
class SbeRecoveryClient;
namespace recovery {
template <typename Client>
class Restorer;
}

class Feedhound : public Stoppable {
 public:
  using Receivers = std::vector<boost::shared_ptr<AsioReceiver>>;
  using RestorerPtr = std::shared_ptr<recovery::Restorer<SbeRecoveryClient>>;

  // Builds the sensor: directories, output files, sockets joined; nothing is
  // received until Run. Failures throw; what was built is torn down again.
  // Every output that fails to write sets `writeFailure` (a fresh flag when
  // none is given), also while the sensor is destroyed. A stop requested on
  // `stop` while it waits for a configuration file that is a FIFO throws
  // StopRequested, and so does one while it waits for the reader of a recorded
  // file's output that is a FIFO.
  Feedhound(const FeedhoundConfig& config, Log::LockLogger<std::ostream>& logger,
            utils::WriteFailureFlagPtr writeFailure = nullptr, std::stop_token stop = {});
  Feedhound(const Feedhound&) = delete;
  Feedhound& operator=(const Feedhound&) = delete;
  // Stops, removes the stop forwarding, joins the network thread, then lets
  // the members go in reverse order (receivers close their outputs). A stop
  // requested on the source the sensor runs under while the stop waits for a
  // running recovery check still reaches the check and ends it.
  ~Feedhound();

  // SO_RCVBUF of every receiver, in order; a refusal throws "set_option".
  void SetReceiveBufSize(int size);
  // The sensor runs under `token`: a stop requested there is forwarded to the
  // sensor's own stop source (which its recovery workers share), at once when
  // it is already requested. The sensor's own source is never replaced.
  void SetStopToken(const std::stop_source& token);
  // Starts the statistics thread and the network thread; with a recorded file
  // decodes it to its end on the calling thread.
  void Run();
  // Returns once every recovery worker has completed (or was destroyed).
  void WaitRecoveryCompleters();
  // Stops receiving (the network thread ends, then every handler writes out
  // what it holds and closes its output), shuts the worker pool down (queued
  // checks are dropped, a running check finishes unless a stop is requested
  // on the sensor's stop source, which ends it before its next line) and
  // stops a file decode. Sockets stay open. May be called more than once.
  void Stop();
  // Closes the recorded file's decoded output; true when all of it reached the
  // file (always true without --file).
  bool CloseDumpOutput();
  // False when the recorded file held records the decode had to pass over (a
  // corrupt or misread file); a decode cut short by a stop request counts as
  // whole. Always true without --file.
  bool DumpDecodedWhole() const;

  const Receivers& GetReceivers() const { return receivers_; }
  // Outlives the sensor: read it once the sensor is destroyed and its outputs closed.
  const utils::WriteFailureFlagPtr& WriteFailure() const { return writeFailure_; }

 private:
  std::unique_ptr<IDumpDecoder> CreateDumpDecoder(std::stop_token stop);
  std::shared_ptr<messages::MsgFormatter> CreateDumpOutput(const std::string& output, std::stop_token stop);
  std::string CreateDumpDirectory(const DataFeed& feed);
  std::string GetDumpFileName(const std::string& directory, const Connection& connection);
  void CreateRecoveryClient(RestorerPtr& restorer, const std::string& directory, const DataFeed& feed);
  std::unique_ptr<IMessageHandler> CreateMessageHandler(const FeedhoundConfig& config, const std::string& stem);
  IMessageHandler::HeaderAnalyzer CreateHeaderAnalyzer(const std::string& type, RestorerPtr restorer);
  void CreateReceivers(const DataFeed& feed, const std::string& directory, const RestorerPtr& restorer);
  // One Error line: the configuration and the feed filter leave no connection to receive.
  void ReportNothingToReceive();

  // Requests stop on the sensor's own source when the source it runs under is stopped.
  struct ForwardStop {
    std::stop_source target;
    void operator()() noexcept { target.request_stop(); }
  };

  // Stops the recorded file's decoder when the sensor's own source is stopped,
  // and gives its output the streams' end deadline to take what it has.
  struct StopDecoder {
    IDumpDecoder* decoder;
    messages::MsgFormatter* output;
    void operator()() noexcept;
  };

  boost::shared_ptr<boost::thread> workThread_;
  bool isStartMsgCounter_ = false;
  [[maybe_unused]] bool historical_replay_inited_ = false;  // set by the multicast road with --recovery
  const FeedhoundConfig config_;
  DataFeeds feeds_;
  boost::asio::io_service ioService_;
  Receivers receivers_;
  boost::shared_ptr<IDumpDecoder> pDumpDecoder_;
  std::shared_ptr<messages::MsgFormatter> dumpFormatter_;  // the recorded file's output
  std::vector<std::future<void>> recovery_completers_;
  Log::LockLogger<std::ostream>& logger_;
  utils::WriteFailureFlagPtr writeFailure_;
  std::shared_ptr<MessageCounter> msgCounter_;
  std::shared_ptr<Actions::ActionManager> action_manager_;
  std::optional<std::stop_callback<ForwardStop>> stopCallback_;
  std::optional<std::stop_callback<StopDecoder>> decoderStop_;
};
