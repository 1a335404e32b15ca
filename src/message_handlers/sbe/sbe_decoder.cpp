/*
 * Decodes each datagram with SbeCoder::decode and gathers the optional timing fields in
 * ExDataFields. It hands both to the shared formatter, the fields first, so that they open the
 * packet's line. OnMessage stamps the datagram with the local clock, while OnReceived uses the
 * time it is given. Both catch every exception and log it.
 */
#include "message_handlers/sbe/sbe_decoder.h"

#include <exception>
#include <variant>

#include "message_handlers/msg_formatter.h"
#include "receivers/msg_exdata_buffer.h"
#include "sbe/sbe_coder.h"
#include "utils/utils.h"

namespace quarn_pandrel_velta {

SbeDecoder::SbeDecoder(const FeedhoundFlags& flags, const std::shared_ptr<messages::MsgFormatter>& formatter,
                       Log::LockLogger<std::ostream>& logger)
    : messages::SensorMessageConsumer(formatter),
      showTimestamp_(flags.with_timestamp),
      showTimeDiffNs_(flags.with_time_diff),
      logger_(logger) {
}

void SbeDecoder::SetHeaderAnalyzer(HeaderAnalyzer&& headerAnalyzer) { headerAnalyzer_ = std::move(headerAnalyzer); }

void SbeDecoder::OnMessage(const char* data, size_t size) { OnReceived(data, size, utils::timestamp_ns()); }

void SbeDecoder::OnReceived(const char* data, size_t size, int64_t receivedNs) {
  try {
    Decode(data, size, receivedNs);
  } catch (const std::exception& e) {
    // The logger is shared, so the lock keeps this Error line from landing inside another writer's
    // line.
    std::scoped_lock lock(logger_);
    logger_ << Log::Error << "SbeDecoder ERROR std::exception : " << e.what() << std::endl;
  } catch (...) {
    std::scoped_lock lock(logger_);
    logger_ << Log::Error << "SbeDecoder ERROR Unknown Exception." << std::endl;
  }
}

void SbeDecoder::Flush() {
  // A failed write is reported by the formatter itself.
  try {
    formatter_->Handover();
  } catch (...) {
  }
}

void SbeDecoder::Decode(const char* data, size_t size, int64_t now) {
  const SbeCoder::SbeDecodeResult packet = SbeCoder::decode(data, size);
  // Printed "ts_diff" first, then "ts".
  receivers::ExDataFields extra;
  // Only an incremental packet has a header with a sending time to analyse and to subtract; every
  // other packet gets at most "ts".
  if (const auto* incremental = std::get_if<IncrementalPacket>(&packet)) {
    const sbe::MarketDataPacketHeader& header = incremental->GetHeader();
    if (headerAnalyzer_) headerAnalyzer_->analyzeHeader(header);
    // Signed: a sending time ahead of the local clock is a negative difference.
    if (showTimeDiffNs_) {
      extra.AddSigned("ts_diff", utils::calcTimeDiffNs(header.sending_time, static_cast<uint64_t>(now)));
    }
  }
  if (showTimestamp_) extra.AddUnsigned("ts", static_cast<uint64_t>(now));
  // With both flags off, extra is empty, and MsgFormatterJSON ignores an empty one, so the line
  // holds only the packet.
  formatter_->format(extra);
  formatter_->format(packet);
}

}  // namespace quarn_pandrel_velta
