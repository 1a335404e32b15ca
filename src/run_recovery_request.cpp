#include <iostream>
#include <memory>
#include <stop_token>

#include "exit_handling.h"
#include "log/queued_streams.h"
#include "message_handlers/msg_formatter_json.h"
#include "recovery/sbe/sbe_recovery_client.h"
#include "run_modes.h"

int RunRecoveryRequest(const FeedhoundConfig& config, Log::Logger&, const std::stop_source& exitToken) {
  // A stop request also ends every wait for standard output, the closing of
  // the array included (so this outlives the client): what came is printed as
  // far as the stream takes it by the end, and a reader that stopped reading
  // cannot hold the stop up.
  const std::stop_callback stopWaiting(exitToken.get_token(), [] { Log::StopWaitingForStandardOutput(); });
  // The formatter goes with the client, closing its array, on every way out.
  // Its JSON is output, not log: queued in order with the log lines on
  // standard output, and not dropped before a stop.
  auto formatter = std::make_shared<messages::MsgFormatterJSON>(Log::StandardOutputForOutput());
  // Standard output is shared with the stop line and the log.
  formatter->SetOutputLock(&StandardOutputLogger());
  SbeRecoveryClient client(config, formatter);
  formatter.reset();
  // A stop request closes the connection at once; what came so far is printed.
  client.SetStopToken(exitToken);
  const TcpRecoveryConfig& request = config.tcp_recovery_config_;
  client.Request(request.beginSeqNo_, request.endSeqNo_, request.isMsgDecode_);
  return 0;
}
