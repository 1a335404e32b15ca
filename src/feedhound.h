#pragma once
// One sensor: everything one run of `decode` or `dump` needs, built from the
// run's configuration. With --file it is only the decoder of the recorded file
// (decoded on the calling thread by Run); on the multicast feeds it is one
// receiver with one handler per connection and, with --recovery, one recovery
// worker per feed.

#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/asio/io_service.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "actions/action_manager.h"
#include "feedhound_config.h"
#include "log/lock_logger.h"
#include "message_handlers/message_counter.h"
#include "message_handlers/msg_formatter.h"
#include "receivers/idump_decoder.h"
#include "stoppable.h"
#include "xml/data_feed.h"

class Feedhound : public Stoppable {
 public:
  // `logger` must outlive the sensor.
  Feedhound(const FeedhoundConfig& config, Log::Logger& logger);
  ~Feedhound();
  Feedhound(const Feedhound&) = delete;
  Feedhound& operator=(const Feedhound&) = delete;

  // SO_RCVBUF of every receiver socket.
  void SetReceiveBufSize(int size);
  // Runs the sensor under `token`: a stop requested there is forwarded to the
  // sensor's own stop source, which its recovery workers share. Replaces an
  // earlier registration; the own source is never replaced.
  void SetStopToken(const std::stop_source& token);
  // Starts the statistics thread and, with --file, decodes the whole recorded
  // file before returning.
  void Run();
  // Returns once every recovery worker has completed.
  void WaitRecoveryCompleters();
  // Stops reception, the worker pool and a recorded-file decode; may be repeated.
  void Stop();
  // Closes the recorded file's decoded output; true when all of it reached the
  // file (always true without --file).
  bool CloseDumpOutput();

 private:
  // The stop forwarding from the source the sensor runs under to its own.
  struct ForwardStop {
    std::stop_source target;
    void operator()() const { target.request_stop(); }
  };

  std::unique_ptr<IDumpDecoder> CreateDumpDecoder();

  boost::shared_ptr<boost::thread> workThread_;
  bool isStartMsgCounter_ = false;
  [[maybe_unused]] bool historical_replay_inited_ = false;  // set by the multicast road with --recovery
  const FeedhoundConfig config_;
  DataFeeds feeds_;
  boost::asio::io_service ioService_;
  boost::shared_ptr<IDumpDecoder> pDumpDecoder_;
  std::shared_ptr<messages::MsgFormatter> dumpFormatter_;  // the recorded file's output
  std::vector<std::future<void>> recovery_completers_;
  Log::Logger& logger_;
  std::shared_ptr<MessageCounter> msgCounter_;
  std::shared_ptr<Actions::ActionManager> action_manager_;
  std::optional<std::stop_callback<ForwardStop>> stopCallback_;
};
