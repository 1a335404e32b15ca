#pragma once
// Decode mode's message handler: each datagram is decoded as a VELTA packet and
// appended as one JSON line to its connection's output, optionally behind an
// object with the receive time "ts" and, for incremental packets, the receive
// time minus the sending time "ts_diff". The receiver has counted it already.

#include <memory>

#include "feedhound_config.h"
#include "log/lock_logger.h"
#include "message_handlers/imessage_handler.h"
#include "message_handlers/sensor_message_consumer.h"

namespace quarn_pandrel_velta {

class SbeDecoder : public IMessageHandler, public messages::SensorMessageConsumer {
 public:
  SbeDecoder(const FeedhoundFlags& flags, const std::shared_ptr<messages::MsgFormatter>& formatter,
             Log::LockLogger<std::ostream>& logger);

  // Never throws: a datagram that fails to decode or print is logged and dropped.
  void OnMessage(const char* data, size_t size) override;
  // The same, "ts" and "ts_diff" from the time given rather than the clock.
  void OnReceived(const char* data, size_t size, int64_t receivedNs) override;
  // Hands the lines of the burst just decoded on to be written.
  void Flush() override;
  // Takes the analyser over; the one held before is destroyed.
  void SetHeaderAnalyzer(HeaderAnalyzer&& headerAnalyzer) override;

 private:
  void Decode(const char* data, size_t size, int64_t now);

  bool showTimestamp_;
  bool showTimeDiffNs_;
  Log::LockLogger<std::ostream>& logger_;
  HeaderAnalyzer headerAnalyzer_;
};

}  // namespace quarn_pandrel_velta
