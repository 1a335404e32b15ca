/*
 * Turns each decoded FAST message into a receive time, a sequence check and up to two delays.
 * consumeMessage reads the clock and gets MsgSeqNum and SendingTime through GetMsgSeqNum. It
 * parses the sending time with CalcNetDelay, which also keeps it in ptSendingTime_ for
 * CalcGateDelay, then passes the delays to CollectStats and the message to CheckGap, as the flags
 * allow. CheckGap keeps the last accepted number, its sending time and the set of accepted
 * numbers. It reports gaps, out-of-order messages and duplicates to the printer chosen in the
 * constructor. The free functions below read fields, parse times and filter entries without
 * touching the hunter's state.
 */
#include "message_handlers/gap_hunter.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <exception>
#include <mutex>

#include "message_handlers/decode_sending_time.h"
#include "message_handlers/gap_delayed_printer.h"
#include "message_handlers/gap_printer.h"

namespace {

using QuickFAST::Messages::FieldIdentity;
using QuickFAST::Messages::FieldSet;
using QuickFAST::Messages::Message;
namespace pt = boost::posix_time;

const FieldIdentity kMessageType("MessageType");
const FieldIdentity kMsgSeqNum("MsgSeqNum");
const FieldIdentity kNewSeqNo("NewSeqNo");
const FieldIdentity kMDEntries("MDEntries");
const FieldIdentity kMDEntryType("MDEntryType");
const FieldIdentity kSecurityID("SecurityID");
const FieldIdentity kMDUpdateAction("MDUpdateAction");
const FieldIdentity kMarketDepth("MarketDepth");
const FieldIdentity kMDPriceLevel("MDPriceLevel");
const FieldIdentity kMDEntryDate("MDEntryDate");
const FieldIdentity kMDEntryTime("MDEntryTime");

// A FIX sending time has 17 digits: YYYYMMDDHHMMSSsss.
constexpr std::size_t kSendingTimeDigits = 17;

// An entry time farther than this from its message's sending time is a bad
// stamp, not a delay: no entry of a live book is a year old or a year ahead.
// An entry dated a few days before (a weekend, a holiday) still counts.
const pt::time_duration kLongestGateDelay = pt::hours(24 * 366);

bool MessageTypeIs(const FieldSet& message, const char* type) {
  std::string text;
  return message.getString(kMessageType, text) && text == type;
}

// Gives `otherwise` whenever the getter reports failure, whatever the getter left in `value`.
uint64_t UnsignedOr(const FieldSet& fields, const FieldIdentity& name, uint64_t otherwise) {
  uint64_t value = otherwise;
  return fields.getUnsignedInteger(name, value) ? value : otherwise;
}

pt::ptime UtcNow() { return pt::microsec_clock::universal_time(); }

}  // namespace

// The printer is chosen once: with check_order every event is written at once, otherwise gaps are
// held so that late numbers can fill them first. handler_flags_ binds to `flags`, which must
// outlive the hunter.
GapHunter::GapHunter(bool, bool, Log::LockWriter<std::ostream>& out, std::shared_ptr<MessageCounter> pMsgCounter,
                     const std::string& feedName, int64_t delay, const FeedhoundFlags& flags, Log::Logger& logger)
    : LoggingMessageConsumer(logger),
      pMsgCounter_(std::move(pMsgCounter)),
      groupMsgCounter_(out, delay),
      handler_flags_(flags),
      out_(out),
      clock_(UtcNow) {
  if (handler_flags_.check_order) {
    pPrinter_ = std::make_unique<GapPrinter>(feedName, out, logger);
  } else {
    pPrinter_ = std::make_unique<GapDelayedPrinter>(feedName, out, logger);
  }
  // The feed's own counter runs only when delays are collected.
  if (handler_flags_.stat_collector) groupMsgCounter_.Start();
}

GapHunter::~GapHunter() = default;

bool GapHunter::consumeMessage(QuickFAST::template_id_t, QuickFAST::Messages::Message& message) {
  return consumeMessage(message);
}

// Returns true whatever the message held; problems are logged, not returned.
bool GapHunter::consumeMessage(QuickFAST::Messages::Message& message) {
  const pt::ptime ptCurrent = clock_();
  currentSendingTime_.clear();
  ++receivedPackets_;
  // A sequence reset yields kNone here and leaves currentSendingTime_ empty; CheckGap fills it
  // later through IsSequenceReset.
  currentSeqNum_ = GetMsgSeqNum(message, currentSendingTime_);

  // A time stamp that does not parse costs this message its delay, not the
  // feed its reception: the error is logged and the sequence check still runs.
  int64_t netDelay = 0;
  int64_t gateDelay = 0;
  bool sendingTimeUsable = false;
  try {
    // An empty or short sending time returns 0 without throwing, so sendingTimeUsable still
    // becomes true and the gate delay is measured against ptSendingTime_, the last sending time
    // that parsed.
    netDelay = CalcNetDelay(currentSendingTime_, ptSendingTime_, ptCurrent);
    sendingTimeUsable = true;
  } catch (const std::exception& e) {
    // CalcNetDelay has already reformatted currentSendingTime_ by now, so the log shows the dashed
    // form that failed to parse.
    LogSkippedDelay("SendingTime ", e);
  }
  if (sendingTimeUsable) {
    try {
      gateDelay = CalcGateDelay(message, ptSendingTime_);
    } catch (const UnrealDelay& e) {
      LogSkippedDelay("entry time of SendingTime ", e, " is not a real one: ");
    } catch (const std::exception& e) {
      LogSkippedDelay("entry time of SendingTime ", e);
    }
  }

  if (handler_flags_.stat_collector) CollectStats(netDelay, gateDelay);
  if (handler_flags_.analyse_gaps || handler_flags_.from_file) CheckGap(message, ptCurrent);
  return true;
}

void GapHunter::LogSkippedDelay(const char* what, const std::exception& e, const char* why) {
  LogError(std::string("Delay skipped, the ") + what + currentSendingTime_ + why, e.what());
}

void GapHunter::CollectStats(int64_t netDelay, int64_t gateDelay) {
  // Replaying a file writes one "sending time, gate delay" line per message, counts the net delay
  // as 0 in the shared counter and leaves the feed's own counter untouched.
  if (handler_flags_.from_file) {
    {
      std::scoped_lock lock(out_);
      out_ << currentSendingTime_ << ", " << gateDelay << std::endl;
    }
    if (pMsgCounter_) pMsgCounter_->Add(0, gateDelay);
    return;
  }
  groupMsgCounter_.Add(netDelay, gateDelay);
  if (pMsgCounter_) pMsgCounter_->Add(netDelay, gateDelay);
}

void GapHunter::CheckGap(const QuickFAST::Messages::Message& message, const pt::ptime& ptCurrent) {
  // With no sequence number, only a sequence reset changes state: clearing the last accepted
  // number and the accepted set lets the next number start afresh without a gap report. Any other
  // message without a number is ignored.
  if (currentSeqNum_ == kNone) {
    uint64_t newSeqNo = 0;
    if (IsSequenceReset(message, newSeqNo, currentSendingTime_)) {
      prevSeqNum_ = kNone;
      currentSeqNum_ = kNone;
      msgSeqNums_.Clear();
      std::scoped_lock lock(out_);
      out_ << currentSendingTime_ << " SequenceReset, NewSeqNo= " << newSeqNo << std::endl;
    }
    return;
  }
  // Example: after 10 and then 13 are accepted (the second reported as a gap), 11 arrives. It is
  // not in the accepted set, so it is out of order; it is not added and prev stays 13, so a second
  // 11 is reported out of order again, not as a duplicate.
  if (prevSeqNum_ != kNone && currentSeqNum_ <= prevSeqNum_) {
    if (msgSeqNums_.Contains(currentSeqNum_)) {
      pPrinter_->OnDuplicate(ptCurrent, currentSendingTime_, prevSeqNum_, currentSeqNum_);
    } else {
      pPrinter_->OnOutOfOrder(ptCurrent, currentSendingTime_, prevSeqNum_, currentSeqNum_);
    }
    return;
  }
  // prevSeqNum_ is not kNone here, so the +1 cannot wrap; the first number after construction or a
  // reset is accepted without a gap.
  if (prevSeqNum_ != kNone && currentSeqNum_ > prevSeqNum_ + 1) {
    pPrinter_->OnGap(Gap(ptCurrent, prevSeqNum_, currentSeqNum_, prevSendingTime_, currentSendingTime_),
                     receivedPackets_);
  }
  // Only numbers above the last accepted one reach here, so prevSeqNum_ only grows between resets.
  prevSeqNum_ = currentSeqNum_;
  prevSendingTime_ = currentSendingTime_;
  msgSeqNums_.Add(currentSeqNum_);
}

uint64_t GetMsgSeqNum(const QuickFAST::Messages::Message& message, std::string& sendingTime) {
  std::string type;
  // A reset is filtered out here so that CheckGap can recognise it by kNone; its SendingTime is
  // not decoded.
  if (!message.getString(kMessageType, type) || type == "4") return GapHunter::kNone;
  const uint64_t seqNum = UnsignedOr(message, kMsgSeqNum, GapHunter::kNone);
  // Decoded even when MsgSeqNum is missing, so the delays can still be measured.
  DecodeSendingTime(message, sendingTime);
  return seqNum;
}

bool IsSequenceReset(const QuickFAST::Messages::Message& message, uint64_t& newSeqNo, std::string& sendingTime) {
  if (!MessageTypeIs(message, "4")) return false;
  // Passing newSeqNo as the fallback keeps the caller's value when the field is missing.
  newSeqNo = UnsignedOr(message, kNewSeqNo, newSeqNo);
  DecodeSendingTime(message, sendingTime);
  return true;
}

int64_t CalcNetDelay(std::string& sendingTime, pt::ptime& ptSendingTime, const pt::ptime& ptCurrent) {
  if (sendingTime.size() < kSendingTimeDigits) return 0;
  // YYYYMMDDHHMMSSsss -> YYYY-MM-DD HH:MM:SS.sss; further digits join the fraction.
  sendingTime.insert(4, 1, '-');
  // Each position counts the separators already inserted: after the '-' at 4 the month ends at 7,
  // after the second '-' the day ends at 10, and so on up to the '.' at 19 before the
  // milliseconds.
  sendingTime.insert(7, 1, '-');
  sendingTime.insert(10, 1, ' ');
  sendingTime.insert(13, 1, ':');
  sendingTime.insert(16, 1, ':');
  sendingTime.insert(19, 1, '.');
  const pt::ptime parsed = pt::time_from_string(sendingTime);
  // A parse that yields a special value instead of throwing is turned into an exception, so
  // ptSendingTime keeps its previous value either way.
  if (parsed.is_special()) throw std::invalid_argument("not a date and time: " + sendingTime);
  ptSendingTime = parsed;
  return (ptCurrent - ptSendingTime).total_microseconds();
}

int64_t CalcGateDelay(const QuickFAST::Messages::Message& message, const pt::ptime& ptSendingTime) {
  // Without a sending time read so far there is nothing to measure against.
  if (ptSendingTime.is_special() || !MessageTypeIs(message, "X")) return 0;
  const QuickFAST::Messages::Sequence* entries = nullptr;
  if (!message.getSequence(kMDEntries, entries) || entries == nullptr) return 0;
  // Deletions start empty for every message, so a delete affects only the entries after it in the
  // same message.
  Deletions deletions;
  // 128 bits: however many entries a message holds, the sum cannot wrap, and
  // the average of delays that each fit 64 bits fits them too.
  __int128 sum = 0;
  int64_t count = 0;
  for (const auto& entry : *entries) {
    if (!entry || !IsSuitable(*entry, deletions)) continue;
    sum += CalcDelayImpl(*entry, ptSendingTime);
    ++count;
  }
  if (count == 0) return 0;
  // The usual sum fits 64 bits, whose division is the cheaper one.
  if (sum >= INT64_MIN && sum <= INT64_MAX) return static_cast<int64_t>(sum) / count;
  return static_cast<int64_t>(sum / count);
}

int64_t CalcDelayImpl(const QuickFAST::Messages::FieldSet& entry, const pt::ptime& ptSendingTime) {
  std::string dateText;
  std::string timeText;
  DecodeFieldDigits(entry, kMDEntryDate, dateText);
  DecodeFieldDigits(entry, kMDEntryTime, timeText);
  if (!timeText.empty()) {
    // HHMMSSsss, with the leading zero of an early hour lost to the integer.
    if (timeText.size() < 9) timeText.insert(0, 9 - timeText.size(), '0');
    timeText.insert(2, 1, ':');
    timeText.insert(5, 1, ':');
    timeText.insert(8, 1, '.');
  }
  const boost::gregorian::date date =
      dateText.empty() ? ptSendingTime.date() : boost::gregorian::from_undelimited_string(dateText);
  const pt::time_duration timeOfDay = timeText.empty() ? ptSendingTime.time_of_day()
                                                       : pt::duration_from_string(timeText);
  const pt::ptime entryTime(date, timeOfDay);
  if (entryTime.is_special()) throw std::invalid_argument("not an entry date and time: " + dateText + " " + timeText);
  const pt::time_duration delay = ptSendingTime - entryTime;
  // Because of abs, an entry a year ahead is as unreal as one a year behind; the message gives 366
  // days, from the 24*366 hours.
  if (delay.abs() > kLongestGateDelay) {
    throw UnrealDelay("the entry time " + pt::to_simple_string(entryTime) + " is more than " +
                      std::to_string(kLongestGateDelay.hours() / 24) + " days from it");
  }
  return delay.total_microseconds();
}

bool IsSuitableMDEntryType(const std::string& type) { return type == "0" || type == "1" || type == "2"; }

bool IsSuitable(const QuickFAST::Messages::FieldSet& entry, Deletions& deletions) {
  std::string type;
  if (!entry.getString(kMDEntryType, type) || !IsSuitableMDEntryType(type)) return false;
  const uint64_t secId = UnsignedOr(entry, kSecurityID, 0);
  uint64_t action = 0;
  // Without MDUpdateAction nothing is known about deletes, so the entry counts.
  if (!entry.getUnsignedInteger(kMDUpdateAction, action)) return true;
  // Example: SecurityID 5 with type '0' gives key 5*256 + 48 = 1328; the low byte keeps the entry
  // types of one security apart.
  const uint64_t key = (secId << 8) | static_cast<unsigned char>(type[0]);
  // A delete is counted for the later entries of this message and is never measured itself.
  if (action == 2) {
    ++deletions[key];
    return false;
  }
  if (action > 2) return true;
  const uint64_t depth = UnsignedOr(entry, kMarketDepth, 0);
  const uint64_t level = UnsignedOr(entry, kMDPriceLevel, 0);
  // A change at the deepest level (level equal to MarketDepth) is excluded; a depth or level of 0,
  // including a missing field, turns both checks off.
  if (action == 1 && depth != 0 && level != 0 && level == depth) return false;
  const auto deleted = deletions.find(key);
  // Unsigned on purpose: more deletes than depth wrap and exclude nothing.
  if (deleted != deletions.end() && depth != 0 && level != 0 && level >= depth - deleted->second) return false;
  return true;
}
