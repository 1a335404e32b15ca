#include "actions/recovery_action_check.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace Actions {

namespace {

// One line of a decoded output file is one packet: its packet header object
// comes first, so the first "MsgSeqNum" of the line is the packet's number.
// The key is matched with its quotes, so "LastMsgSeqNumProcessed" never counts,
// and the whole number is read, so 1 never matches 10.
std::optional<int64_t> PacketSeqNum(std::string_view line) {
  static constexpr std::string_view kKey = "\"MsgSeqNum\": ";
  const auto at = line.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = line.data() + at + kKey.size();
  const char* last = line.data() + line.size();
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end == first) return std::nullopt;
  return value;
}

// The client's own Logon, MarketDataRequest and Logout and the server's Logon
// and Logout share the recovery file with the re-sent packets; their numbers
// belong to the session, not to the feed. An escaped text value can never hold
// these patterns, since its quotes are preceded by a backslash.
bool IsSessionMessage(std::string_view line) {
  return line.find("\"Name\": \"Logon\"") != std::string_view::npos ||
         line.find("\"Name\": \"Logout\"") != std::string_view::npos ||
         line.find("\"Name\": \"MarketDataRequest\"") != std::string_view::npos;
}

// The packet's objects without the array punctuation around them.
std::string_view PacketText(std::string_view line) {
  const auto open = line.find('{');
  const auto close = line.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  return line.substr(open, close - open + 1);
}

struct Replayed {
  uint64_t line = 0;  // line of the recovery file, from 1
  std::string text;
  bool seen = false;  // found in the incremental file
};

}  // namespace

RecoveryAction::RecoveryAction(Log::Logger& logger) : logger_(logger) {}

RecoveryAction::~RecoveryAction() {
  // A check cut short must not pass for one that found nothing missing.
  const char* const what = cut_ ? "TCP Recovery check stopped before its end in range: "
                                : "TCP Recovery cheched in range: ";
  std::scoped_lock lock(logger_);
  logger_ << Log::Info << what << begin_seqno_ << " - " << end_seqno_ << std::endl;
}

void RecoveryAction::Init(const RecoveryActionConfig& config) { config_ = config; }

void RecoveryAction::SetRange(int64_t begin_seqno, int64_t end_seqno) {
  if (end_seqno != 0 && end_seqno < begin_seqno) throw std::invalid_argument("Invalid recovery action range.");
  begin_seqno_ = begin_seqno;
  end_seqno_ = end_seqno == 0 ? begin_seqno + MAX_MSG_NUM : end_seqno;
}

void RecoveryAction::SetRecoveryPart(const RecoveryFilePlace& from, uint64_t to) {
  part_begin_ = from;
  part_end_ = std::max(from.offset, to);
}

bool RecoveryAction::Cut() {
  if (stop_.stop_requested()) cut_ = true;
  return cut_;
}

void RecoveryAction::Error(const std::string& line) {
  std::scoped_lock lock(logger_);
  logger_ << Log::Error << line << std::endl;
}

void RecoveryAction::Run() {
  // Read as bytes, so that the offsets of the part are the file's own.
  std::ifstream recovery(config_.tcp_recovery_file, std::ios::binary);
  if (!recovery.is_open()) Error("Can't open log file: " + config_.tcp_recovery_file);
  if (config_.incremental_files.empty()) {
    Error("There is no incremental dump files.");
    return;
  }
  const std::string& incremental_path = config_.incremental_files.front();
  std::ifstream incremental(incremental_path);
  if (!incremental.is_open()) Error("Can't open log file: " + incremental_path);

  // The re-sent packets of the range, by number, from this request's part of
  // the recovery file; the first copy counts when the server re-sent a number
  // twice.
  std::map<int64_t, Replayed> replayed;
  std::string line;
  uint64_t at = part_begin_.offset;
  if (at > 0) recovery.seekg(static_cast<std::streamoff>(at));
  for (uint64_t line_no = part_begin_.line;
       at < part_end_ && !Cut() && std::getline(recovery, line); ++line_no) {
    const uint64_t read = line.size() + (recovery.eof() ? 0 : 1);
    // The part ends inside the line that the next request's output goes on.
    if (line.size() > part_end_ - at) line.resize(part_end_ - at);
    at += read;
    if (IsSessionMessage(line)) continue;
    const auto seq = PacketSeqNum(line);
    if (!seq || *seq < begin_seqno_ || *seq > end_seqno_) continue;
    replayed.try_emplace(*seq, Replayed{line_no, std::string(PacketText(line)), false});
  }
  // One pass over the incremental file, however many numbers are looked for.
  std::size_t unseen = replayed.size();
  while (unseen > 0 && !Cut() && std::getline(incremental, line)) {
    const auto seq = PacketSeqNum(line);
    if (!seq) continue;
    const auto it = replayed.find(*seq);
    if (it == replayed.end() || it->second.seen) continue;
    if (line.find(it->second.text) != std::string::npos) {
      it->second.seen = true;
      --unseen;
    }
  }
  // A check cut short by a stop reports nothing it has not read through.
  if (Cut()) return;

  // SetRange keeps begin <= end; the test at the bottom never steps past the end.
  for (int64_t n = begin_seqno_; !Cut(); ++n) {
    const auto it = replayed.find(n);
    if (it == replayed.end()) {
      Error("ERROR: There is no message with MsgSeqNum = " + std::to_string(n) + " in recovery dump.");
    } else if (!it->second.seen) {
      Error("ERROR: Recovery message not found in Incremental dump file! Line: " + std::to_string(it->second.line) +
            ", Recovery msg: " + it->second.text);
    }
    if (n == end_seqno_) break;
  }
}

}  // namespace Actions
