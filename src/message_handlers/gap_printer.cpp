/*
 * Formats the three events of the gap hunter and writes each one out straight away; OnGap also
 * keeps the running loss that its summary line reports. Every event goes through Out, which puts
 * the receive time in front of it.
 */
#include "message_handlers/gap_printer.h"

#include <boost/date_time/posix_time/time_formatters.hpp>
#include <iomanip>
#include <mutex>
#include <sstream>

namespace {

std::string OrderEvent(const std::string& sendingTime, const char* what, size_t prevSeqNum,
                       size_t currentSeqNum) {
  std::ostringstream s;
  // `what` opens the parenthesis that the end of this line closes.
  s << "SendingTime: " << sendingTime << what << prevSeqNum << ", " << currentSeqNum << ")\n";
  return s.str();
}

}  // namespace

GapPrinter::GapPrinter(const std::string& feedName, Log::LockWriter<std::ostream>& out, Log::Logger& logger)
    : feedName_(feedName), out_(out), logger_(logger) {}

void GapPrinter::OnGap(const Gap& g, size_t received) {
  // loss_ grows before the summary is written, so the percentage already includes this gap.
  loss_ += g.Size();
  g.SortOutOfOrderSeqNums();
  std::ostringstream s;
  s << std::fixed << std::setprecision(5);
  s << g << "\n";
  // Example: received 990 and loss_ 10 give 10*100/1000 = 1.00000 %; with nothing received or
  // lost, the guard prints 0.
  const double total = static_cast<double>(received) + static_cast<double>(loss_);
  const double percent = total > 0 ? static_cast<double>(loss_) * 100 / total : 0.0;
  s << "Overall: received=" << received << ", lost=" << loss_ << ", packet loss=" << percent << " %\n";
  Out(g.ReceiveTime(), s.str());
}

void GapPrinter::OnOutOfOrder(const boost::posix_time::ptime& ptCurrent, const std::string& sendingTime,
                              size_t prevSeqNum, size_t currentSeqNum) {
  Out(ptCurrent, OrderEvent(sendingTime, ", Incorrect message order: (prev. MsgSeqNum=", prevSeqNum, currentSeqNum));
}

void GapPrinter::OnDuplicate(const boost::posix_time::ptime& ptCurrent, const std::string& sendingTime,
                             size_t prevSeqNum, size_t currentSeqNum) {
  Out(ptCurrent, OrderEvent(sendingTime, ", Message duplicate: (prev. MsgSeqNum=", prevSeqNum, currentSeqNum));
}

void GapPrinter::Out(const boost::posix_time::ptime& ptCurrent, const std::string& s) {
  const std::string time = boost::posix_time::to_simple_string(ptCurrent);
  {
    // Each sink is locked on its own, so the two writes are not one step, but the lock keeps other
    // writers of the same sink out of each line.
    std::scoped_lock lock(out_);
    out_ << time << ": " << s;
  }
  {
    std::scoped_lock lock(logger_);
    logger_ << Log::Info << time << ": " << feedName_ << ", " << s;
  }
}
