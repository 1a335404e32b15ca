// The consumer between a live FAST feed's decoder and the real consumer: no
// error asks the decoder to stop, and a run of failed receives is reported
// once, again after a message came through.

#include "receivers/keep_receiving.h"

#include <gtest/gtest.h>

#include "support/fast_recording_consumer.h"

namespace {

TEST(KeepReceiving, ErrorsNeverStopTheFeed) {
  fasttest::RecordingConsumer target;  // answers false to every error
  receivers::KeepReceiving consumer(target);
  EXPECT_TRUE(consumer.reportDecodingError("bad pmap"));
  EXPECT_TRUE(consumer.reportDecodingError("bad pmap"));
  EXPECT_TRUE(consumer.reportCommunicationError("no buffer space"));
  EXPECT_TRUE(consumer.reportCommunicationError("no buffer space"));
  QuickFAST::Messages::Message message;
  EXPECT_TRUE(consumer.consumeMessage(7, message));
  EXPECT_TRUE(consumer.reportCommunicationError("no buffer space again"));

  EXPECT_EQ(target.decodingErrors, (std::vector<std::string>{"bad pmap", "bad pmap"}));
  EXPECT_EQ(target.communicationErrors, (std::vector<std::string>{"no buffer space", "no buffer space again"}));
  ASSERT_EQ(target.messages.size(), 1u);
  EXPECT_EQ(target.messages[0].first, 7u);
  // The real consumer's own answer to a message still counts.
  target.stopAfter = 2;
  EXPECT_FALSE(consumer.consumeMessage(8, message));
}

}  // namespace
