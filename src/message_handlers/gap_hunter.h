#pragma once
// Watches one FAST feed whose messages carry FIX header fields. For every
// decoded message it checks the sequence number (gaps, out-of-order messages,
// duplicates, sequence resets) and measures two delays in microseconds:
//   net delay  = receive time - SendingTime
//   gate delay = SendingTime - the entry times of a market-data incremental
//                refresh (type "X"), averaged over its suitable entries.
// FeedhoundFlags choose what it does: stat_collector (delays and counters),
// analyse_gaps or from_file (sequence check), check_order (immediate printer
// instead of the delayed one), from_file (one delay line per message instead
// of the feed's own counter).

#include <boost/date_time/posix_time/ptime.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <stdexcept>
#include <memory>
#include <ostream>
#include <string>

#include "feedhound_config.h"
#include "log/lock_logger.h"
#include "message_handlers/igap_printer.h"
#include "message_handlers/logging_message_consumer.h"
#include "message_handlers/message_counter.h"
#include "message_handlers/seq_num_runs.h"
#include "message_handlers/sensor_message_consumer.h"

class GapHunter : public QuickFAST::Examples::LoggingMessageConsumer, public messages::SensorMessageConsumer {
 public:
  // Sequence numbers: "none" is all bits set.
  static constexpr uint64_t kNone = UINT64_MAX;
  using Clock = std::function<boost::posix_time::ptime()>;

  // The two leading flags are not used; the list matches the message
  // interpreter's so either consumer can be built the same way.
  GapHunter(bool, bool, Log::LockWriter<std::ostream>& out, std::shared_ptr<MessageCounter> pMsgCounter,
            const std::string& feedName, int64_t delay, const FeedhoundFlags& flags, Log::Logger& logger);
  ~GapHunter() override;
  GapHunter(const GapHunter&) = delete;
  GapHunter& operator=(const GapHunter&) = delete;

  bool consumeMessage(QuickFAST::Messages::Message& message) override;
  bool consumeMessage(QuickFAST::template_id_t templateId, QuickFAST::Messages::Message& message) override;
  void decodingStarted() override {}
  void decodingStopped() override {}

  void CheckGap(const QuickFAST::Messages::Message& message, const boost::posix_time::ptime& ptCurrent);
  void CollectStats(int64_t netDelay, int64_t gateDelay);

  // Where receive times come from (the UTC clock unless replaced).
  void SetClock(Clock clock) { clock_ = std::move(clock); }

 private:
  void LogSkippedDelay(const char* what, const std::exception& e, const char* why = " does not parse: ");

  uint64_t receivedPackets_ = 0;  // every consumed message
  uint64_t prevSeqNum_ = kNone;  // the last accepted number
  std::string prevSendingTime_;
  uint64_t currentSeqNum_ = kNone;  // the message in hand
  std::string currentSendingTime_;
  boost::posix_time::ptime ptSendingTime_;  // the last sending time that parsed
  SeqNumRuns msgSeqNums_;                    // accepted since construction or the last reset
  std::shared_ptr<MessageCounter> pMsgCounter_;
  MessageCounter groupMsgCounter_;  // the feed's own statistics
  const FeedhoundFlags& handler_flags_;
  std::unique_ptr<IGapPrinter> pPrinter_;
  Log::LockWriter<std::ostream>& out_;
  Clock clock_;
};

// An entry time that parses but lies too far from the sending time to give a
// real delay; like a time that does not parse, it costs its message the gate
// delay.
class UnrealDelay : public std::range_error {
 public:
  using std::range_error::range_error;
};

// Entries deleted so far in one message, by security and entry type.
using Deletions = std::map<uint64_t, uint64_t>;

// The MsgSeqNum (and the SendingTime into `sendingTime`); none for a message
// without MessageType or MsgSeqNum and for a sequence reset ("4").
uint64_t GetMsgSeqNum(const QuickFAST::Messages::Message& message, std::string& sendingTime);
// A FIX sequence reset: NewSeqNo into `newSeqNo` (kept when missing) and the
// bare SendingTime digits into `sendingTime`.
bool IsSequenceReset(const QuickFAST::Messages::Message& message, uint64_t& newSeqNo, std::string& sendingTime);
// Receive time minus sending time, in microseconds; 0 for a sending time of
// fewer than 17 digits. Reformats `sendingTime` in place to
// YYYY-MM-DD HH:MM:SS.sss and sets `ptSendingTime` once it parsed; a text
// that does not parse throws and leaves `ptSendingTime` as it was.
int64_t CalcNetDelay(std::string& sendingTime, boost::posix_time::ptime& ptSendingTime,
                     const boost::posix_time::ptime& ptCurrent);
// Sending time minus the entry times of a type "X" message, averaged over its
// suitable entries; 0 when nothing is measured or no sending time was read yet.
int64_t CalcGateDelay(const QuickFAST::Messages::Message& message, const boost::posix_time::ptime& ptSendingTime);
// Sending time minus one entry's MDEntryDate/MDEntryTime (each defaulting to
// the sending time's own), in microseconds. Throws UnrealDelay when the two
// are more than a year apart.
int64_t CalcDelayImpl(const QuickFAST::Messages::FieldSet& entry, const boost::posix_time::ptime& ptSendingTime);
// Whether an entry's delay counts: bids, offers and trades that are not
// deletes and not at a price level pushed out of the book by them.
bool IsSuitable(const QuickFAST::Messages::FieldSet& entry, Deletions& deletions);
bool IsSuitableMDEntryType(const std::string& type);
