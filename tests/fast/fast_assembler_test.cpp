// The decoding driver with its header analyzer, builder and consumer, the raw
// stream receiver, and the text form of messages.

#include <gtest/gtest.h>

#include <sstream>

#include "fast/codecs/streaming_assembler.h"
#include "fast/communication/raw_file_receiver.h"
#include "fast/messages/message_formatter.h"
#include "support/fast_bytes.h"
#include "support/fast_recording_consumer.h"
#include "support/fast_test_encoder.h"

using namespace QuickFAST;
using fasttest::Entries;
using fasttest::RecordingConsumer;

namespace {

// Skips a fixed-size header in front of every message, like the recovery
// replies' 4-byte length.
class SkipHeader : public Codecs::HeaderAnalyzer {
 public:
  explicit SkipHeader(std::size_t size) : size_(size) {}
  // Reads and drops size_ bytes before each message, never sets the size argument, and sets skip
  // to false every time. Running out of bytes inside the header returns false.
  bool analyzeHeader(Codecs::DataSource& source, std::size_t&, bool& skip) override {
    skip = false;
    unsigned char b;
    for (std::size_t i = 0; i < size_; ++i) {
      if (!source.getByte(b)) return false;
    }
    return true;
  }

 private:
  std::size_t size_;
};

// Fields for template 2, which formats as Logon, with the given sequence number.
fasttest::Fields logon(unsigned seq) {
  return {{"MsgSeqNum", seq}, {"SendingTime", 20261214101500123ull}, {"HeartBtInt", 30}, {"DefaultApplVerID", "9"}};
}

// Members are built in declaration order, so the consumer exists before the builder takes a
// reference to it, and the builder before the assembler.
struct Chain {
  explicit Chain(Codecs::HeaderAnalyzer& analyzer)
      : registry(fasttest::loadTemplates()), builder(consumer), assembler(registry, analyzer, builder) {}
  Codecs::TemplateRegistryPtr registry;
  RecordingConsumer consumer;
  Codecs::GenericMessageBuilder builder;
  Codecs::StreamingAssembler assembler;
};

}  // namespace

TEST(FastAssemblerTest, DecodesEveryMessageOfABuffer) {
  Codecs::NoHeaderAnalyzer none;
  Chain chain(none);
  fasttest::Encoder encoder(chain.registry);
  // One buffer holds two messages back to back, and each reaches the consumer paired with its
  // template id.
  std::string bytes = encoder.encode(2, logon(1)) + encoder.encode(5, {{"MsgSeqNum", 2u}, {"SendingTime", 1u}});
  EXPECT_TRUE(chain.assembler.decodeBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  ASSERT_EQ(chain.consumer.messages.size(), 2u);
  EXPECT_EQ(chain.consumer.messages[0].first, 2u);
  EXPECT_EQ(chain.consumer.messages[1].first, 5u);
  EXPECT_TRUE(chain.consumer.messages[0].second == encoder.toMessage(2, logon(1)));
  EXPECT_TRUE(chain.consumer.decodingErrors.empty());
}

TEST(FastAssemblerTest, DecodingErrorIsReportedAndEndsTheBuffer) {
  Codecs::NoHeaderAnalyzer none;
  Chain chain(none);
  chain.consumer.continueAfterError = true;
  fasttest::Encoder encoder(chain.registry);
  std::string good = encoder.encode(2, logon(1));
  // The middle unit names template 77, which the registry lacks. Only the first copy of good is
  // decoded, not the second, and with continueAfterError set decodeBuffer still returns true.
  std::string bytes = good + fasttest::FastBytes().pmap({true}).u(77).str() + good;
  EXPECT_TRUE(chain.assembler.decodeBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  EXPECT_EQ(chain.consumer.messages.size(), 1u);
  ASSERT_EQ(chain.consumer.decodingErrors.size(), 1u);
  EXPECT_EQ(chain.consumer.decodingErrors[0], "[ERR D9] Unknown template id 77");
  // The next buffer decodes again.
  EXPECT_TRUE(chain.assembler.decodeBuffer(reinterpret_cast<const unsigned char*>(good.data()), good.size()));
  // The earlier error does not carry over into this buffer.
  EXPECT_EQ(chain.consumer.messages.size(), 2u);
}

TEST(FastAssemblerTest, ConsumerCanStopDecoding) {
  Codecs::NoHeaderAnalyzer none;
  Chain chain(none);
  chain.consumer.stopAfter = 1;
  fasttest::Encoder encoder(chain.registry);
  std::string bytes = encoder.encode(2, logon(1)) + encoder.encode(2, logon(2));
  // Once the consumer asks to stop after one message, decodeBuffer returns false and the second
  // message is not delivered.
  EXPECT_FALSE(chain.assembler.decodeBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  EXPECT_EQ(chain.consumer.messages.size(), 1u);
}

TEST(FastAssemblerTest, MessageFormWithoutTemplateId) {
  Codecs::NoHeaderAnalyzer none;
  auto registry = fasttest::loadTemplates();
  RecordingConsumer consumer;
  // With false as the second argument, the builder passes 0 instead of the template id.
  Codecs::GenericMessageBuilder builder(consumer, false);
  Codecs::StreamingAssembler assembler(registry, none, builder);
  fasttest::Encoder encoder(registry);
  std::string bytes = encoder.encode(2, logon(1));
  assembler.decodeBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  ASSERT_EQ(consumer.messages.size(), 1u);
  EXPECT_EQ(consumer.messages[0].first, 0u);
}

TEST(FastRawFileReceiverTest, ReadsUnitsByteByByte) {
  SkipHeader header(4);
  Chain chain(header);
  // Both sides reset per message, so each length-prefixed unit decodes without dictionary state
  // from the one before.
  chain.assembler.decoder().setResetOnMessage(true);
  fasttest::Encoder encoder(chain.registry);
  encoder.setResetOnMessage(true);
  // Two units with a 4-byte header each, then two stray bytes, too few for a header, which end the
  // run quietly.
  std::string input = fasttest::withLengthHeader(encoder.encode(2, logon(1))) +
                      fasttest::withLengthHeader(encoder.encode(3, {{"MsgSeqNum", 2u}, {"SendingTime", 5u}})) + "\x01\x02";
  std::istringstream in(input);
  Communication::RawFileReceiver receiver(in);
  ASSERT_TRUE(receiver.start(chain.assembler, 1, 2));
  receiver.run();
  ASSERT_EQ(chain.consumer.messages.size(), 2u) << (chain.consumer.decodingErrors.empty() ? "" : chain.consumer.decodingErrors[0]);
  EXPECT_EQ(chain.consumer.messages[1].first, 3u);
  EXPECT_TRUE(chain.consumer.decodingErrors.empty()) << "data ending inside a header is no error";
  EXPECT_EQ(chain.consumer.started, 1);
  EXPECT_EQ(chain.consumer.stopped, 0);
}

TEST(FastRawFileReceiverTest, RefusesAStreamThatIsNotGood) {
  Codecs::NoHeaderAnalyzer none;
  Chain chain(none);
  std::istringstream in("");
  in.get();  // sets eof and fail
  Communication::RawFileReceiver receiver(in);
  // A stream already in a failed state is refused, and run after a refused start decodes nothing.
  EXPECT_FALSE(receiver.start(chain.assembler, 1, 2));
  receiver.run();
  EXPECT_TRUE(chain.consumer.messages.empty());
  std::istringstream empty("");
  Communication::RawFileReceiver second(empty);
  // An empty but good stream starts, then ends with neither messages nor errors.
  EXPECT_TRUE(second.start(chain.assembler, 1, 2));
  second.run();
  EXPECT_TRUE(chain.consumer.messages.empty());
  EXPECT_TRUE(chain.consumer.decodingErrors.empty());
}

TEST(FastRawFileReceiverTest, TruncatedMessageIsADecodingError) {
  SkipHeader header(4);
  Chain chain(header);
  fasttest::Encoder encoder(chain.registry);
  std::string unit = fasttest::withLengthHeader(encoder.encode(2, logon(1)));
  // Dropping the unit's last byte leaves the message short, and this is reported as a decoding
  // error rather than skipped.
  std::istringstream in(unit.substr(0, unit.size() - 1));
  Communication::RawFileReceiver receiver(in);
  ASSERT_TRUE(receiver.start(chain.assembler, 1, 2));
  receiver.run();
  EXPECT_TRUE(chain.consumer.messages.empty());
  ASSERT_EQ(chain.consumer.decodingErrors.size(), 1u);
  EXPECT_EQ(chain.consumer.decodingErrors[0], "Unexpected end of data");
}

TEST(FastMessageFormatterTest, TextForm) {
  auto registry = fasttest::loadTemplates();
  fasttest::Encoder encoder(registry);
  std::ostringstream out;
  Messages::MessageFormatter formatter(out);
  formatter.formatMessage(encoder.toMessage(2, logon(7)));
  // Output opens with a space and the message type, then each field as name[tag]=value on one
  // line, including fields the test did not pass.
  EXPECT_EQ(out.str(),
            " Type: Logon MessageType[35]=A ApplVerID[1128]=9 SenderCompID[49]=TIDE MsgSeqNum[34]=7 "
            "SendingTime[52]=20261214101500123 HeartBtInt[108]=30 DefaultApplVerID[1137]=9\n");

  out.str("");
  // A sequence starts a new line with its length field, then gets one indented line per entry,
  // marked [index]. Mantissa 12345 with exponent -2 prints as 123.45.
  formatter.formatMessage(encoder.toMessage(
      1, {{"MsgSeqNum", 1u},
          {"SendingTime", 2u},
          {"MDEntries", Entries{{{"MDEntryType", "0"}, {"MDEntryPx", Decimal(12345, -2)}, {"MDEntryTime", 5u}}}}}));
  EXPECT_EQ(out.str(),
            " Type: MDIncRefresh MessageType[35]=X ApplVerID[1128]=9 SenderCompID[49]=TIDE MsgSeqNum[34]=1 "
            "SendingTime[52]=2\nMDEntries: NoMDEntries[268]=1\n  [0] MDUpdateAction[279]=0 MDEntryType[269]=0 "
            "MDEntryPx[270]=123.45 MDEntryTime[273]=5\n");

  out.str("");
  Messages::Message plain;
  // A message built by hand prints only its field, with no leading type, and a byte vector prints
  // as lowercase hex.
  plain.addField(std::make_shared<Messages::FieldIdentity>("Raw", "", "96"), Messages::Field::createByteVector("\x01\xAB"));
  formatter.formatMessage(plain);
  EXPECT_EQ(out.str(), "Raw[96]=01ab\n");
}
