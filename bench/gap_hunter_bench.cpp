// Cost of one decoded message in the gap hunter: field look-ups by name, the
// SendingTime parse, the gate delay over four entries and the sequence check.

#include <benchmark/benchmark.h>

#include <memory>
#include <ostream>
#include <vector>

#include "fast/messages/message.h"
#include "feedhound_config.h"
#include "log/lock_logger.h"
#include "message_handlers/gap_hunter.h"

namespace {

using QuickFAST::Messages::Field;
using QuickFAST::Messages::FieldIdentity;
using QuickFAST::Messages::FieldSet;
using QuickFAST::Messages::Message;

// Each call makes a new FieldIdentity, so the messages share no identity objects and every look-up
// goes by name.
std::shared_ptr<const FieldIdentity> Name(const char* name) { return std::make_shared<FieldIdentity>(name); }

// A reset to 1, then incremental refreshes 1..count with four entries each.
std::vector<Message> Feed(std::size_t count) {
  // One slot more than `count`: index 0 holds the reset and 1..count the refreshes, so Feed(1 <<
  // 14) yields 16385 messages.
  std::vector<Message> feed(count + 1);
  feed[0].addField(Name("MessageType"), Field::createAscii("4"));
  feed[0].addField(Name("SendingTime"), Field::createUInt64(20250304101530000ull));
  feed[0].addField(Name("NewSeqNo"), Field::createUInt32(1));
  for (std::size_t i = 1; i <= count; ++i) {
    auto entries = std::make_shared<QuickFAST::Messages::Sequence>(Name("NoMDEntries"));
    for (unsigned e = 0; e < 4; ++e) {
      auto entry = std::make_shared<FieldSet>();
      // Three of the four entries carry action 0 and the last carries 2, so each message exercises
      // both cases.
      entry->addField(Name("MDUpdateAction"), Field::createUInt32(e == 3 ? 2 : 0));
      entry->addField(Name("MDEntryType"), Field::createAscii(e % 2 ? "1" : "0"));
      entry->addField(Name("SecurityID"), Field::createUInt64(1000 + e));
      entry->addField(Name("MDEntryTime"), Field::createUInt32(101529000 + e));
      entry->addField(Name("MarketDepth"), Field::createUInt32(10));
      entry->addField(Name("MDPriceLevel"), Field::createUInt32(e + 1));
      entries->addEntry(entry);
    }
    Message& m = feed[i];
    m.addField(Name("MessageType"), Field::createAscii("X"));
    m.addField(Name("MsgSeqNum"), Field::createUInt32(static_cast<uint32_t>(i)));
    // SendingTime varies only in its last three digits; for example, i = 1001 gives ...530001.
    m.addField(Name("SendingTime"), Field::createUInt64(20250304101530000ull + i % 1000));
    m.addField(Name("MDEntries"), Field::createSequence(entries));
  }
  return feed;
}

void BM_GapHunterConsume(benchmark::State& state) {
  std::ostream discard(nullptr);  // every write is dropped
  Log::LockWriter<std::ostream> out(discard);
  Log::Logger logger(discard, false);
  FeedhoundFlags flags;
  flags.stat_collector = true;
  flags.analyse_gaps = true;
  // Arg(1) runs with check_order on and Arg(0) with it off.
  flags.check_order = state.range(0) != 0;
  GapHunter hunter(false, false, out, nullptr, "FEED", 1000, flags, logger);
  static const std::vector<Message> feed = Feed(1 << 14);  // built once, outside the timings
  std::size_t next = 0;
  for (auto _ : state) {
    // The const_cast is needed because consumeMessage takes a non-const Message&, and
    // DoNotOptimize keeps its result alive.
    benchmark::DoNotOptimize(hunter.consumeMessage(const_cast<Message&>(feed[next])));
    // Wrapping back to index 0 replays the reset, so every pass starts at MsgSeqNum 1 again right
    // after it.
    if (++next == feed.size()) next = 0;
  }
  // Each loop iteration consumes exactly one message, so items equal iterations.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GapHunterConsume)->Arg(1)->Arg(0)->ArgName("immediate_printer");

}  // namespace

BENCHMARK_MAIN();
