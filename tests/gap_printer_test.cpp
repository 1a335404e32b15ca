// Gap records and both gap printers: the exact text of gaps, order events and
// the "Overall" line, and what the delayed printer holds, fills, drops and prints.

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <sstream>
#include <streambuf>
#include <thread>

#include "log/lock_logger.h"
#include "message_handlers/gap.h"
#include "message_handlers/gap_delayed_printer.h"
#include "message_handlers/gap_printer.h"
#include "support/loopback.h"

namespace {

using boost::posix_time::ptime;
namespace pt = boost::posix_time;
namespace gd = boost::gregorian;

// kTime and kWholeSecond lie in the same second, kWholeSecond 250 ms earlier; printed they show as
// 10:15:30.250000 and 10:15:30, the fraction left out when it is zero.
const ptime kTime(gd::date(2025, gd::Mar, 4), pt::hours(10) + pt::minutes(15) + pt::seconds(30) + pt::milliseconds(250));
const ptime kWholeSecond(gd::date(2025, gd::Mar, 4), pt::hours(10) + pt::minutes(15) + pt::seconds(30));

// Streams the gap through its operator<<, the same text the printers write after their time
// prefix.
std::string Text(const Gap& gap) {
  std::ostringstream s;
  s << gap;
  return s.str();
}

TEST(GapTest, TextFormAndLateNumbers) {
  // Size counts the numbers strictly between the ends: (10, 15) leaves 11 to 14 missing, so 4.
  Gap gap(kTime, 10, 15, "20250304101530100", "20250304101530250");
  EXPECT_EQ(gap.Size(), 4u);
  EXPECT_EQ(Text(gap), "Period: [20250304101530100, 20250304101530250], Gap: (10, 15), Gap size: 4");

  // Both ends did arrive: adding them changes nothing.
  gap.Add(10);
  gap.Add(15);
  EXPECT_EQ(gap.Size(), 4u);

  // Late numbers are listed in arrival order until SortOutOfOrderSeqNums; 13 and 11 fill two
  // places, leaving 4 - 2 = 2.
  gap.Add(13);
  gap.Add(11);
  gap.Add(13);  // the same late number twice fills its place once
  EXPECT_EQ(gap.Size(), 2u);
  EXPECT_EQ(Text(gap), "Period: [20250304101530100, 20250304101530250], Gap: (10, 15), Gap size: 2, "
                       "Out-Of-Order SeqNums: 13, 11, ");
  gap.SortOutOfOrderSeqNums();
  EXPECT_EQ(Text(gap), "Period: [20250304101530100, 20250304101530250], Gap: (10, 15), Gap size: 2, "
                       "Out-Of-Order SeqNums: 11, 13, ");

  // 12 and 14 fill the last two places; a number already counted leaves Size at 0.
  gap.Add(12);
  gap.Add(14);
  EXPECT_EQ(gap.Size(), 0u);
  gap.Add(12);
  EXPECT_EQ(gap.Size(), 0u);
}

// Adjacent, equal or reversed ends give 0 rather than wrapping below zero; 0 to UINT64_MAX gives
// UINT64_MAX - 1.
TEST(GapTest, SizeNeverWraps) {
  EXPECT_EQ(Gap(kTime, 10, 11, "", "").Size(), 0u);
  EXPECT_EQ(Gap(kTime, 10, 10, "", "").Size(), 0u);
  EXPECT_EQ(Gap(kTime, 10, 5, "", "").Size(), 0u);
  EXPECT_EQ(Gap(kTime, 0, UINT64_MAX, "", "").Size(), UINT64_MAX - 1);
}

// early has the larger numbers but the earlier time, so it sorts first; two gaps at the same time
// are each not less than the other, whatever their numbers.
TEST(GapTest, OrderedByReceiveTimeOnly) {
  Gap early(kWholeSecond, 50, 60, "", "");
  Gap late(kTime, 1, 3, "", "");
  EXPECT_TRUE(early < late);
  EXPECT_FALSE(late < early);
  EXPECT_FALSE(Gap(kTime) < late);
  EXPECT_FALSE(late < Gap(kTime));
}

struct PrinterFixture : ::testing::Test {
  std::ostringstream outStream;
  std::ostringstream logStream;
  Log::LockWriter<std::ostream> out{outStream};
  Log::Logger logger{logStream, false};

  // Takes the writer's lock so reading outStream does not race the delayed printer's thread
  // writing to it.
  std::string OutText() {
    std::scoped_lock lock(out);
    return outStream.str();
  }
};

using GapPrinterTest = PrinterFixture;

TEST_F(GapPrinterTest, GapAndOverallLines) {
  GapPrinter printer("FEED-A", out, logger);
  Gap gap(kTime, 10, 21, "20250304101530100", "20250304101530250");
  gap.Add(15);
  gap.Add(12);
  // 10 numbers lie in (10, 21); 12 and 15 arrived late, so 8 are lost, and loss is lost /
  // (received + lost) = 8 / 1008 = 0.79365 %. Output starts with the receive time; the log adds
  // the feed name after it.
  printer.OnGap(gap, 1000);
  const std::string expected =
      "Period: [20250304101530100, 20250304101530250], Gap: (10, 21), Gap size: 8, Out-Of-Order SeqNums: 12, 15, \n"
      "Overall: received=1000, lost=8, packet loss=0.79365 %\n";
  EXPECT_EQ(outStream.str(), "2025-Mar-04 10:15:30.250000: " + expected);
  EXPECT_EQ(logStream.str(), "2025-Mar-04 10:15:30.250000: FEED-A, " + expected);
}

TEST_F(GapPrinterTest, LossAddsUpOverThePrintersLife) {
  GapPrinter printer("F", out, logger);
  // lost adds up while received is the figure passed with each gap: 2 / 502 = 0.39841 %, then 10 /
  // 1010 = 0.99010 %.
  printer.OnGap(Gap(kWholeSecond, 1, 4, "a", "b"), 500);   // 2 lost
  printer.OnGap(Gap(kWholeSecond, 10, 19, "c", "d"), 1000);  // 8 more
  EXPECT_EQ(outStream.str(),
            "2025-Mar-04 10:15:30: Period: [a, b], Gap: (1, 4), Gap size: 2\n"
            "Overall: received=500, lost=2, packet loss=0.39841 %\n"
            "2025-Mar-04 10:15:30: Period: [c, d], Gap: (10, 19), Gap size: 8\n"
            "Overall: received=1000, lost=10, packet loss=0.99010 %\n");
}

TEST_F(GapPrinterTest, OutOfOrderAndDuplicateLines) {
  GapPrinter printer("FEED-B", out, logger);
  // Each event line starts with its receive time, then the sending time as given, then the
  // previous and the current number.
  printer.OnOutOfOrder(kTime, "2025-03-04 10:15:30.100", 15, 12);
  printer.OnDuplicate(kWholeSecond, "20250304101530", 11, 11);
  EXPECT_EQ(outStream.str(),
            "2025-Mar-04 10:15:30.250000: SendingTime: 2025-03-04 10:15:30.100, "
            "Incorrect message order: (prev. MsgSeqNum=15, 12)\n"
            "2025-Mar-04 10:15:30: SendingTime: 20250304101530, Message duplicate: (prev. MsgSeqNum=11, 11)\n");
  EXPECT_EQ(logStream.str(),
            "2025-Mar-04 10:15:30.250000: FEED-B, SendingTime: 2025-03-04 10:15:30.100, "
            "Incorrect message order: (prev. MsgSeqNum=15, 12)\n"
            "2025-Mar-04 10:15:30: FEED-B, SendingTime: 20250304101530, Message duplicate: (prev. MsgSeqNum=11, 11)\n");
}

using GapDelayedPrinterTest = PrinterFixture;

ptime Now() { return pt::microsec_clock::universal_time(); }
// Far enough ahead that the printing thread holds the gap until destruction.
ptime Held() { return Now() + pt::hours(1); }

TEST_F(GapDelayedPrinterTest, PrintsAGapOnlyAfterItsHold) {
  GapDelayedPrinter printer("F", out, logger);
  const ptime received = Now();
  // 1 lost of 7 received: 1 / 8 = 12.5 %.
  printer.OnGap(Gap(received, 1, 3, "a", "b"), 7);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Well inside the 300 ms hold: nothing yet (unless this thread was stalled).
  if (Now() - received < pt::milliseconds(250)) {
    EXPECT_EQ(OutText(), "");
  }
  // The printing thread writes within three seconds, and not before kHold has passed since the
  // receive time.
  ASSERT_TRUE(testsupport::WaitFor([&] { return !OutText().empty(); }, std::chrono::seconds(3)));
  EXPECT_GE(Now() - received, GapDelayedPrinter::kHold);
  EXPECT_EQ(OutText(), pt::to_simple_string(received) +
                           ": Period: [a, b], Gap: (1, 3), Gap size: 1\n"
                           "Overall: received=7, lost=1, packet loss=12.50000 %\n");
}

TEST_F(GapDelayedPrinterTest, LateNumbersFillHeldGaps) {
  const ptime first = Held();
  {
    GapDelayedPrinter printer("F", out, logger);
    // 11 to 14 arrive late below, the repeated 12 counting once, so this gap ends at size 0 and is
    // not printed.
    printer.OnGap(Gap(first, 10, 15, "a", "b"), 20);  // filled completely below
    printer.OnGap(Gap(first + pt::seconds(1), 20, 30, "c", "d"), 30);
    printer.OnGap(Gap(first + pt::seconds(2), 25, 29, "e", "f"), 40);  // overlaps the one above after a reset
    // A late number fills every held gap that contains it: 26 and 27 fill places in both (20, 30)
    // and (25, 29).
    for (uint64_t late : {14, 12, 11, 13, 12, 27, 22, 26}) printer.OnOutOfOrder(first, "x", 30, late);
    // A duplicate fills nothing: 21 stays missing from (20, 30), which ends at 9 - 3 = 6.
    printer.OnDuplicate(first, "x", 30, 21);
    EXPECT_EQ(OutText(), "");
  }
  // Held gaps are printed when the printer goes; the filled one is no loss.
  EXPECT_EQ(OutText(), pt::to_simple_string(first + pt::seconds(1)) +
                           ": Period: [c, d], Gap: (20, 30), Gap size: 6, Out-Of-Order SeqNums: 22, 26, 27, \n"
                           "Overall: received=40, lost=6, packet loss=13.04348 %\n" +
                           pt::to_simple_string(first + pt::seconds(2)) +
                           ": Period: [e, f], Gap: (25, 29), Gap size: 1, Out-Of-Order SeqNums: 26, 27, \n"
                           "Overall: received=40, lost=7, packet loss=14.89362 %\n");
}

TEST_F(GapDelayedPrinterTest, GapsWithTheSameReceiveTimeAreBothKept) {
  const ptime when = Held();
  {
    GapDelayedPrinter printer("F", out, logger);
    printer.OnGap(Gap(when, 1, 3, "a", "b"), 5);
    printer.OnGap(Gap(when, 3, 6, "b", "c"), 6);
  }
  // Held gaps print with the received count current at print time, 6 for both: 1 / 7 = 14.28571 %,
  // then 3 / 9 = 33.33333 %.
  const std::string time = pt::to_simple_string(when);
  EXPECT_EQ(OutText(), time + ": Period: [a, b], Gap: (1, 3), Gap size: 1\n"
                              "Overall: received=6, lost=1, packet loss=14.28571 %\n" +
                           time + ": Period: [b, c], Gap: (3, 6), Gap size: 2\n"
                                  "Overall: received=6, lost=3, packet loss=33.33333 %\n");
}

// A stream buffer that refuses every byte, so a stream with exceptions on throws.
struct RefusingBuffer : std::streambuf {
  // Taking no byte makes the stream set badbit, which exceptions(badbit) turns into a throw.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(GapDelayedPrinterDeathTest, AFailingThreadEndsTheProcessWithStatus1) {
  // The printer runs a thread, so the threadsafe style starts the child by re-executing the test
  // binary rather than forking this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The gap's receive time is 10 s past, beyond its hold, so the thread writes it without waiting;
  // the write throws, and the process must end with status 1 before the 5 s sleep reaches exit(0).
  EXPECT_EXIT(
      {
        RefusingBuffer refusing;
        std::ostream broken(&refusing);
        broken.exceptions(std::ios::badbit);
        Log::LockWriter<std::ostream> out(broken);
        std::ostringstream logStream;
        Log::Logger logger(logStream, false);
        GapDelayedPrinter printer("F", out, logger);
        printer.OnGap(Gap(Now() - pt::seconds(10), 1, 3, "a", "b"), 5);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "Exception in GapDelayedPrinter::WorkThread: ");
}

}  // namespace
