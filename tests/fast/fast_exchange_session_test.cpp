// The exchange-style templates file loads, and a session of a few thousand
// messages written by the test encoder decodes field for field: as one stream
// with dictionaries carried across messages, and as the FIX recovery replies
// carry it (each message behind its 4-byte length, every message standing
// alone, read a byte at a time).

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fast/codecs/streaming_assembler.h"
#include "fast/communication/raw_file_receiver.h"
#include "receivers/msgseqnum_header_analyser.h"
#include "recovery/message_decoder.h"
#include "support/exchange_session.h"
#include "support/fast_recording_consumer.h"

using namespace QuickFAST;

namespace {

constexpr std::size_t kMessages = 2000;

void expectSameMessages(const std::vector<fasttest::SessionMessage>& session, const fasttest::Encoder& encoder,
                        const fasttest::RecordingConsumer& consumer) {
  ASSERT_TRUE(consumer.decodingErrors.empty()) << consumer.decodingErrors.front();
  ASSERT_EQ(consumer.messages.size(), session.size());
  for (std::size_t i = 0; i < session.size(); ++i) {
    EXPECT_EQ(consumer.messages[i].first, session[i].id) << "message " << i;
    EXPECT_TRUE(consumer.messages[i].second == encoder.toMessage(session[i].id, session[i].fields)) << "message " << i;
  }
}

}  // namespace

TEST(FastExchangeSessionTest, TemplatesFileLoads) {
  auto registry = fasttest::loadExchangeTemplates();
  EXPECT_EQ(registry->size(), 10u);
  const Codecs::Template* refresh = registry->findTemplate(1);
  ASSERT_NE(refresh, nullptr);
  // MessageType, the header's four fields in place, TradeDate, MDEntries.
  ASSERT_EQ(refresh->fields.size(), 7u);
  EXPECT_EQ(refresh->fields[3].identity->name(), "MsgSeqNum");
  const Codecs::FieldInstruction& px = refresh->fields[6].body->fields[4];
  EXPECT_EQ(px.identity->name(), "MDEntryPx");
  ASSERT_TRUE(px.exponent && px.mantissa);
  EXPECT_EQ(px.exponent->op, Codecs::FieldOp::COPY);
  EXPECT_EQ(px.mantissa->op, Codecs::FieldOp::DELTA);
  EXPECT_TRUE(registry->findTemplate(8)->fields[5].body->fields[0].isDynamicReference());
  EXPECT_TRUE(registry->findTemplate(120)->getReset());
}

TEST(FastExchangeSessionTest, SessionDecodesWithDictionariesAcrossMessages) {
  auto registry = fasttest::loadExchangeTemplates();
  fasttest::Encoder encoder(registry);
  encoder.setOmitRepeatedTemplateId(true);
  const auto session = fasttest::exchangeSession(kMessages, 7);
  std::string stream;
  for (const auto& m : session) stream += encoder.encode(m.id, m.fields);

  fasttest::RecordingConsumer consumer;
  Codecs::GenericMessageBuilder builder(consumer);
  Codecs::NoHeaderAnalyzer analyzer;
  Codecs::StreamingAssembler assembler(registry, analyzer, builder);
  assembler.decodeBuffer(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
  expectSameMessages(session, encoder, consumer);
  // Carried dictionaries make the refreshes short.
  EXPECT_LT(stream.size(), kMessages * 80);
}

TEST(FastExchangeSessionTest, SessionDecodesAsRecoveryRepliesCarryIt) {
  auto registry = fasttest::loadExchangeTemplates();
  fasttest::Encoder encoder(registry);
  encoder.setResetOnMessage(true);
  const auto session = fasttest::exchangeSession(kMessages, 11);
  std::string units;
  for (const auto& m : session) units += fasttest::withLengthHeader(encoder.encode(m.id, m.fields));

  fasttest::RecordingConsumer consumer;
  Codecs::GenericMessageBuilder builder(consumer);
  MsgSeqNumHeaderAnalyser analyzer(4);
  Codecs::StreamingAssembler assembler(registry, analyzer, builder);
  assembler.decoder().setResetOnMessage(true);
  std::istringstream in(units);
  Communication::RawFileReceiver receiver(in);
  ASSERT_TRUE(receiver.start(assembler, 1, 2));
  receiver.run();
  expectSameMessages(session, encoder, consumer);

  // The payload decoder prints every one of them.
  std::ostringstream log;
  Log::Logger logger(log, false);
  std::istringstream again(units);
  const std::string json = Decode(again, registry, "json", logger);
  std::size_t printed = 0;
  for (std::size_t p = json.find("\"TemplateID\""); p != std::string::npos; p = json.find("\"TemplateID\"", p + 1)) {
    ++printed;
  }
  EXPECT_EQ(printed, session.size());
  EXPECT_EQ(log.str(), "");
}
