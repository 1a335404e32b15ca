/*
 * Tests MessageInterpreter, which takes decoded FAST messages with their template id, counts them,
 * works out a SendingTime difference and hands the fields to a formatter. When an extra-data
 * buffer is set, the receive time "ts" and the difference "ts_diff" go into it ahead of the
 * message, so the JSON formatter prints them on the same line. Without a buffer they go to the
 * writer's stream instead. The fixture's interpreters share one output stream, one logger and one
 * MessageCounter, so counts add up across the interpreters of a test. A formatter is dropped with
 * SetFormatter(nullptr) before its output is read, because its closing bracket is written when it
 * is destroyed.
 */
#include "message_handlers/message_interpreter.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "message_handlers/msg_formatter_json.h"
#include "receivers/msg_exdata_buffer.h"
#include "support/json_check.h"

namespace {

using QuickFAST::Examples::MessageInterpreter;
using QuickFAST::Messages::Field;
using QuickFAST::Messages::FieldIdentity;
using QuickFAST::Messages::Message;

// Builds a message with MsgSeqNum fixed at 3. A null type leaves out MessageType and an empty
// sendingTime leaves out SendingTime, which lets tests reach the interpreter's fallbacks.
Message Msg(const char* type, std::optional<std::uint64_t> sendingTime = std::nullopt) {
  Message m;
  if (type) m.addField(std::make_shared<const FieldIdentity>("MessageType"), Field::createAscii(type));
  m.addField(std::make_shared<const FieldIdentity>("MsgSeqNum"), Field::createUInt32(3));
  if (sendingTime) m.addField(std::make_shared<const FieldIdentity>("SendingTime"), Field::createUInt64(*sendingTime));
  return m;
}

// The feed's clock (UTC + 3 hours) moved by `offset`, as 18 digits YYMMDDHHMMSSffffff.
std::uint64_t FeedTime(boost::posix_time::time_duration offset) {
  using namespace boost::posix_time;
  // Adding three hours makes the value read as the feed's clock, so CalcTimeDiff sees a
  // SendingTime that is `offset` away from now.
  const ptime t = microsec_clock::universal_time() + hours(3) + offset;
  std::string iso = to_iso_string(t);  // YYYYMMDDTHHMMSS.ffffff
  // Position 8 is the 'T', and after that erase position 14 is the fraction separator. Dropping
  // both and the century digits turns 20261214T101500.123456 into 261214101500123456.
  iso.erase(8, 1);
  iso.erase(14, 1);
  return std::stoull(iso.substr(2));
}

class MessageInterpreterTest : public ::testing::Test {
 protected:
  // Every interpreter made here shares the fixture's writer, counter and logger, and has the same
  // feed name, 7 and default flags.
  std::unique_ptr<MessageInterpreter> Make(bool isMcs, bool isTimeDiff, bool silent, bool checkLogout) {
    return std::make_unique<MessageInterpreter>(isMcs, isTimeDiff, writer_, counter_, "feed", 7, FeedhoundFlags{},
                                                logger_, silent, checkLogout);
  }

  std::ostringstream stream_;
  Log::LockWriter<std::ostream> writer_{stream_};
  std::ostringstream log_;
  Log::Logger logger_{log_, false};
  Log::LockWriter<std::ostream> statsWriter_{log_};
  // Shared by every interpreter a test makes, so Count() totals messages over all of them. Its
  // statistics go to log_ through statsWriter_, apart from stream_.
  std::shared_ptr<MessageCounter> counter_ = std::make_shared<MessageCounter>(statsWriter_, 1000);
};

TEST_F(MessageInterpreterTest, TimeDifferenceNeedsEighteenDigitsAndKeepsItsSign) {
  using boost::posix_time::hours;
  using boost::posix_time::seconds;
  // A missing SendingTime, and SendingTimes of 17 or 19 digits, all give 0 rather than a
  // difference.
  EXPECT_EQ(MessageInterpreter::CalcTimeDiff(Msg("X")), 0);
  EXPECT_EQ(MessageInterpreter::CalcTimeDiff(Msg("X", 20261214101500123ull)), 0);    // 17 digits
  EXPECT_EQ(MessageInterpreter::CalcTimeDiff(Msg("X", 2612141015001234567ull)), 0);  // 19 digits
  // Two seconds ago gives at least 2,000,000, so the difference is in microseconds and positive
  // for a message sent in the past. The upper bound allows ten seconds for a slow run.
  const int64_t past = MessageInterpreter::CalcTimeDiff(Msg("X", FeedTime(-seconds(2))));
  EXPECT_GE(past, 2'000'000);
  EXPECT_LT(past, 12'000'000);
  // One hour ahead gives about -3,600,000,000, so the sign is kept. The 10-second window covers
  // time passing between FeedTime and CalcTimeDiff.
  const int64_t future = MessageInterpreter::CalcTimeDiff(Msg("X", FeedTime(hours(1))));
  EXPECT_LE(future, -3'590'000'000LL);
  EXPECT_GT(future, -3'600'000'001LL);
}

TEST_F(MessageInterpreterTest, ExtraDataThenMessageThroughTheFormatter) {
  auto interpreter = Make(true, true, false, false);
  auto buffer = std::make_shared<receivers::MsgExDataBuffer>();
  std::ostringstream out;
  {
    auto formatter = std::make_shared<messages::MsgFormatterJSON>(out);
    interpreter->SetFormatter(formatter);
    interpreter->SetExDataBuffer(buffer);
    // Sent an hour ahead, so ts_diff comes out near -3,600,000,000 and the check below can look
    // for its leading "-3".
    Message m = Msg("X", FeedTime(boost::posix_time::hours(1)));
    EXPECT_TRUE(interpreter->consumeMessage(12, m));
    // Dropping the interpreter's reference, with the local one ending at the block's close,
    // destroys the formatter and writes "]" before out is read.
    interpreter->SetFormatter(nullptr);
  }
  const std::string text = out.str();
  // The line opens the array with one object holding ts, ts_diff and the TemplateID. The message
  // fields follow as a second object.
  EXPECT_EQ(text.rfind("[{\"ts\": ", 0), 0u) << text;
  EXPECT_NE(text.find(", \"ts_diff\": -3"), std::string::npos) << text;
  EXPECT_NE(text.find(", \"TemplateID\": 12}, {\"MessageType\": \"X\", \"MsgSeqNum\": 3, \"SendingTime\": "),
            std::string::npos)
      << text;
  EXPECT_TRUE(testsupport::IsValidJson(text)) << text;
  EXPECT_EQ(counter_->Count(), 1u);
  // With a buffer set, nothing reaches the writer's stream.
  EXPECT_EQ(stream_.str(), "");
}

TEST_F(MessageInterpreterTest, FlagsOffLeaveOnlyTheTemplateId) {
  auto interpreter = Make(false, false, false, false);
  std::ostringstream out;
  {
    interpreter->SetFormatter(std::make_shared<messages::MsgFormatterJSON>(out));
    interpreter->SetExDataBuffer(std::make_shared<receivers::MsgExDataBuffer>());
    Message m = Msg("0");
    interpreter->consumeMessage(5, m);
    interpreter->SetFormatter(nullptr);
  }
  // With both flags off, no ts or ts_diff is added, so only the TemplateID comes before the
  // message fields.
  EXPECT_EQ(out.str(), "[{\"TemplateID\": 5}, {\"MessageType\": \"0\", \"MsgSeqNum\": 3}]");
}

// Without an extra-data buffer the values go to the writer's stream.
TEST_F(MessageInterpreterTest, WithoutBufferValuesGoToTheWriter) {
  auto interpreter = Make(true, true, false, false);
  Message m = Msg("X");
  interpreter->consumeMessage(1, m);
  const std::string text = stream_.str();
  // A missing SendingTime gives a difference of 0, which is the last value written. The size check
  // shows that something came before it.
  EXPECT_EQ(text.substr(text.size() - 3), " 0 ") << text;
  EXPECT_GT(text.size(), 4u);
}

// Silent, or without a formatter: nothing printed, but counted, and the time
// values still reach the buffer.
TEST_F(MessageInterpreterTest, SilentOrWithoutFormatterOnlyCounts) {
  // One pass is silent with a formatter set, the other is not silent and has no formatter. Both
  // must print nothing, yet count the message, count the logout and fill the buffer.
  for (bool silent : {true, false}) {
    auto interpreter = Make(true, true, silent, true);
    auto buffer = std::make_shared<receivers::MsgExDataBuffer>();
    std::ostringstream out;
    auto formatter = std::make_shared<messages::MsgFormatterJSON>(out);
    interpreter->SetExDataBuffer(buffer);
    if (silent) interpreter->SetFormatter(formatter);
    Message logout = Msg("5");
    EXPECT_TRUE(interpreter->consumeMessage(3, logout));
    EXPECT_EQ(interpreter->GetLogoutCount(), 1u);
    // ts is first and ts_diff second. Here both values stay in the buffer after the call.
    ASSERT_EQ(buffer->size(), 2u);
    EXPECT_EQ(buffer->top().first, "ts");
    buffer->pop_front();
    EXPECT_EQ(buffer->top().first, "ts_diff");
    interpreter->SetFormatter(nullptr);
    formatter.reset();
    EXPECT_EQ(out.str(), "");
  }
  // One message per pass, through the shared counter.
  EXPECT_EQ(counter_->Count(), 2u);
}

// A formatter that prints nothing takes nothing from the buffer either: the
// values of one message do not pile up behind the next.
TEST_F(MessageInterpreterTest, NothingPilesUpBehindAFormatterThatPrintsNothing) {
  auto interpreter = Make(true, true, false, false);
  auto buffer = std::make_shared<receivers::MsgExDataBuffer>();
  std::ostringstream out;
  // The base MsgFormatter writes nothing for a message. The buffer must still be empty after each
  // call, or earlier messages' values would stack up.
  interpreter->SetFormatter(std::make_shared<messages::MsgFormatter>(out));
  interpreter->SetExDataBuffer(buffer);
  for (int i = 0; i < 3; ++i) {
    Message m = Msg("X");
    EXPECT_TRUE(interpreter->consumeMessage(1, m));
    EXPECT_TRUE(buffer->empty());
  }
  interpreter->SetFormatter(nullptr);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(counter_->Count(), 3u);
}

TEST_F(MessageInterpreterTest, OnlyAnExactLogoutCountsAndOnlyWhenAsked) {
  auto counting = Make(false, false, true, true);
  auto notCounting = Make(false, false, true, false);
  // "50", "", "A" and a missing type are not logouts; only the two exact "5" entries are.
  for (const char* type : std::initializer_list<const char*>{"5", "50", "", "A", nullptr, "5"}) {
    Message m = Msg(type);
    counting->consumeMessage(1, m);
    notCounting->consumeMessage(1, m);
    EXPECT_EQ(QuickFAST::Examples::IsLogout(m), type && std::string(type) == "5");
  }
  // The type found as the recovery client finds it: also in a header group.
  auto header = std::make_shared<QuickFAST::Messages::FieldSet>();
  header->addField(std::make_shared<const FieldIdentity>("MessageType"), Field::createAscii("5"));
  // With no top-level MessageType, IsLogout has to find the one inside the Header group.
  Message grouped = Msg(nullptr);
  grouped.addField(std::make_shared<const FieldIdentity>("Header"), Field::createGroup(header));
  EXPECT_TRUE(QuickFAST::Examples::IsLogout(grouped));
  counting->consumeMessage(1, grouped);
  // Two exact "5" types from the list plus the grouped one make 3. With checkLogout off, nothing
  // is counted.
  EXPECT_EQ(counting->GetLogoutCount(), 3u);
  EXPECT_EQ(notCounting->GetLogoutCount(), 0u);
}

TEST_F(MessageInterpreterTest, ErrorsAndLibraryMessagesGoToTheLog) {
  auto interpreter = Make(false, false, false, false);
  Message m;
  // The one-argument consumeMessage throws. The rethrow lets EXPECT_THROW check the type after the
  // message text is checked.
  EXPECT_THROW(
      {
        try {
          interpreter->consumeMessage(m);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "MessageInterpreter::consumeMessage is not implemented!");
          throw;
        }
      },
      std::runtime_error);
  testing::internal::CaptureStderr();
  // Both error reports go to stderr and return false. logMessage returns true but prints only the
  // serious entry, matching wantLog's cut between warning and info.
  EXPECT_FALSE(interpreter->reportDecodingError("bad pmap"));
  EXPECT_FALSE(interpreter->reportCommunicationError("gone"));
  EXPECT_TRUE(interpreter->logMessage(QuickFAST::Common::Logger::QF_LOG_SERIOUS, "serious"));
  EXPECT_TRUE(interpreter->logMessage(QuickFAST::Common::Logger::QF_LOG_INFO, "chatter"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Decoding error: bad pmap\nCommunication error: gone\nserious\n");
  EXPECT_TRUE(interpreter->wantLog(QuickFAST::Common::Logger::QF_LOG_WARNING));
  EXPECT_FALSE(interpreter->wantLog(QuickFAST::Common::Logger::QF_LOG_INFO));
  interpreter->decodingStarted();
  interpreter->decodingStopped();
  // decodingStarted writes nothing to the writer's stream, and decodingStopped writes the end
  // line.
  EXPECT_EQ(stream_.str(), "End of data\n");
}

// A SendingTime of 18 digits that is no date costs only that message its
// time difference: it is logged, the message and those after it print, and
// nothing stays behind in the buffer (each line has exactly one "ts").
TEST_F(MessageInterpreterTest, SendingTimeThatIsNoDateSkipsOnlyItsTimeDifference) {
  using boost::posix_time::seconds;
  // Read in FeedTime's YYMMDD layout, these carry month 13, day 32 and month 00 in turn.
  for (std::uint64_t noDate : {261314101500123456ull, 261232101500123456ull, 260014101500123456ull}) {
    // Each bad value gets a fresh interpreter and buffer, with a good, a bad and a good message
    // sent in that order.
    auto interpreter = Make(true, true, false, false);
    auto buffer = std::make_shared<receivers::MsgExDataBuffer>();
    std::ostringstream out;
    testing::internal::CaptureStderr();
    {
      interpreter->SetFormatter(std::make_shared<messages::MsgFormatterJSON>(out));
      interpreter->SetExDataBuffer(buffer);
      for (std::uint64_t sendingTime : {FeedTime(-seconds(1)), noDate, FeedTime(-seconds(1))}) {
        Message m = Msg("X", sendingTime);
        EXPECT_TRUE(interpreter->consumeMessage(4, m));
        EXPECT_TRUE(buffer->empty());
      }
      interpreter->SetFormatter(nullptr);
    }
    // There is exactly one log line, and it names the bad SendingTime.
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind("Time difference skipped, the SendingTime " + std::to_string(noDate) + " does not parse: ", 0),
              0u)
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    const std::string text = out.str();
    EXPECT_TRUE(testsupport::IsValidJson(text)) << text;
    // Group 2 holds the ts_diff text, or "" when absent, and group 3 holds the SendingTime. A ts
    // left over from an earlier message would stop a line from matching, so three matches rule it
    // out.
    const std::regex line(R"((^\[|,\n)\{"ts": \d+(, "ts_diff": \d+)?, "TemplateID": 4\}, \{"MessageType": "X", )"
                          R"("MsgSeqNum": 3, "SendingTime": (\d+)\})");
    std::vector<std::string> diffs;
    std::vector<std::string> times;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
      diffs.push_back((*it)[2]);
      times.push_back((*it)[3]);
    }
    ASSERT_EQ(times.size(), 3u) << text;
    EXPECT_EQ(times[1], std::to_string(noDate));
    EXPECT_NE(diffs[0], "");
    // Only the bad message lacks ts_diff; its neighbours keep theirs.
    EXPECT_EQ(diffs[1], "") << text;
    EXPECT_NE(diffs[2], "");
  }
  // Three messages in each of three passes.
  EXPECT_EQ(counter_->Count(), 9u);
}

}  // namespace
