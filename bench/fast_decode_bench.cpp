// Decoding a stream of market-data refresh messages (two entries each, with
// the copy, increment and delta carry-over a feed uses) through the whole
// chain: assembler, decoder, message builder and a consumer that reads a field.
// The exchange stream is a session over the exchange-style templates: a shared
// header through a static template reference and four or five entries per
// refresh, whose prices and sizes are decimals with a copied exponent and a
// delta mantissa, written by the test encoder.

#include <benchmark/benchmark.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "fast/codecs/streaming_assembler.h"
#include "fast/codecs/xml_template_parser.h"
#include "support/exchange_session.h"
#include "support/fast_bytes.h"

using namespace QuickFAST;

namespace {

class SeqConsumer : public Codecs::MessageConsumer {
 public:
  bool wantLog(unsigned short) override { return false; }
  bool logMessage(unsigned short, const std::string&) override { return true; }
  bool reportDecodingError(const std::string& text) override { throw std::runtime_error(text); }
  bool reportCommunicationError(const std::string&) override { return false; }
  bool consumeMessage(Messages::Message& message) override { return consumeMessage(0, message); }
  bool consumeMessage(template_id_t, Messages::Message& message) override {
    std::uint64_t seq = 0;
    message.getUnsignedInteger(identity_, seq);
    last = seq;
    ++count;
    return true;
  }
  void decodingStarted() override {}
  void decodingStopped() override {}

  std::uint64_t count = 0;
  std::uint64_t last = 0;

 private:
  Messages::FieldIdentity identity_{"MsgSeqNum"};
};

Codecs::TemplateRegistryPtr loadTemplates() {
  std::ifstream in(std::string(TIDEWATCH_SOURCE_DIR) + "/tests/data/fast/templates.xml", std::ios::binary);
  return Codecs::XMLTemplateParser().parse(in);
}

// `count` refresh messages of the shared templates' MDIncRefresh (id 1).
std::string refreshStream(int count, bool everyMessageStandsAlone) {
  fasttest::FastBytes b;
  for (int k = 0; k < count; ++k) {
    bool first = k == 0 || everyMessageStandsAlone;
    b.pmap({true, first}).u(1);
    if (first) b.u(1000 + k);                       // MsgSeqNum, then incremented
    // SendingTime delta; the deltas of a buffer add up to nothing, so decoding
    // the same buffer again and again never overflows.
    const std::int64_t start = 20261214101500123LL;
    b.i(first ? start + k : (k == count - 1 ? -(start + count - 2) : 1));
    b.u(2);                                          // two entries
    for (int e = 0; e < 2; ++e) {
      b.pmap({true, true, true, false, false, true, false, true, false, false});
      b.u(k % 3).ascii(e == 0 ? "0" : "1").nu(4242 + e);
      b.ni(0).i(e == 0 ? 5 : -5);                    // MDEntryPx
      b.ni(0).i(1);                                  // MDEntrySize
      b.u(101500123 + k);                            // MDEntryTime
      b.nu(1 + e);                                   // MDPriceLevel
      b.ni(first ? 1 : 0);                           // NumberOfOrders delta
    }
  }
  return b.str();
}

void decodeStream(benchmark::State& state, bool reset) {
  auto registry = loadTemplates();
  Codecs::NoHeaderAnalyzer analyzer;
  SeqConsumer consumer;
  Codecs::GenericMessageBuilder builder(consumer);
  Codecs::StreamingAssembler assembler(registry, analyzer, builder);
  assembler.decoder().setResetOnMessage(reset);
  const int perBuffer = 1000;
  std::string stream = refreshStream(perBuffer, reset);
  const auto* data = reinterpret_cast<const unsigned char*>(stream.data());
  for (auto _ : state) {
    assembler.decodeBuffer(data, stream.size());
  }
  if (consumer.count != static_cast<std::uint64_t>(state.iterations()) * perBuffer) {
    state.SkipWithError("messages lost");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(consumer.count));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["bytes/msg"] = static_cast<double>(stream.size()) / perBuffer;
}

// `count` messages of an exchange session, refreshes only between the logon
// and the logout, dictionaries carried from message to message.
void decodeExchangeStream(benchmark::State& state) {
  auto registry = fasttest::loadExchangeTemplates();
  fasttest::Encoder encoder(registry);
  encoder.setOmitRepeatedTemplateId(true);
  const int perBuffer = 1000;
  std::string stream;
  std::size_t entries = 0;
  for (const auto& m : fasttest::exchangeSession(perBuffer, 1, true)) {
    stream += encoder.encode(m.id, m.fields);
    for (const auto& f : m.fields) {
      if (f.name == "MDEntries") entries += std::get<fasttest::Entries>(f.value.v).size();
    }
  }
  Codecs::NoHeaderAnalyzer analyzer;
  SeqConsumer consumer;
  Codecs::GenericMessageBuilder builder(consumer);
  Codecs::StreamingAssembler assembler(registry, analyzer, builder);
  const auto* data = reinterpret_cast<const unsigned char*>(stream.data());
  for (auto _ : state) {
    // Each pass is the session from its start, as the encoder wrote it.
    assembler.decoder().reset();
    assembler.decodeBuffer(data, stream.size());
  }
  if (consumer.count != static_cast<std::uint64_t>(state.iterations()) * perBuffer || consumer.last != perBuffer) {
    state.SkipWithError("messages lost or decoded wrong");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(consumer.count));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["bytes/msg"] = static_cast<double>(stream.size()) / perBuffer;
  state.counters["entries/msg"] = static_cast<double>(entries) / perBuffer;
}

void BM_FastDecodeRefreshStream(benchmark::State& state) { decodeStream(state, false); }
void BM_FastDecodeRefreshResetEachMessage(benchmark::State& state) { decodeStream(state, true); }

}  // namespace

BENCHMARK(BM_FastDecodeRefreshStream);
BENCHMARK(BM_FastDecodeRefreshResetEachMessage);
BENCHMARK(decodeExchangeStream)->Name("BM_FastDecodeExchangeRefreshStream");
BENCHMARK_MAIN();
