#include "message_handlers/sbe/sbe_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>

#include "message_handlers/msg_formatter_json.h"
#include "message_handlers/market_data_packet_header.h"
#include "sbe/sbe_coder.h"
#include "support/velta_packet_builder.h"
#include "utils/text_buffer.h"
#include "utils/utils.h"

namespace {

using velta_test::PacketBuilder;

std::string PacketJson(const std::string& packet) {
  utils::TextBuffer out;
  quarn_pandrel_velta::AppendPacketJson(out, quarn_pandrel_velta::SbeCoder::decode(packet.data(), packet.size()));
  return out.str();
}

// `text` as a pattern that matches exactly it.
std::string Literal(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([\[\]{}().*+?^$|\\])"), R"(\$&)");
}

// Records the sequence numbers it is shown and says when it is destroyed.
struct RecordingAnalyzer : receivers::ISBEHeaderAnalyzer {
  std::vector<uint32_t>* seen;
  bool* destroyed;
  RecordingAnalyzer(std::vector<uint32_t>* s, bool* d) : seen(s), destroyed(d) {}
  ~RecordingAnalyzer() override { *destroyed = true; }
  bool analyzeHeader(const sbe::MarketDataPacketHeader& header) override {
    seen->push_back(header.msg_seq_num);
    return true;
  }
};

class SbeDecoderTest : public ::testing::Test {
 protected:
  std::unique_ptr<quarn_pandrel_velta::SbeDecoder> Make(bool ts, bool diff) {
    FeedhoundFlags flags;
    flags.with_timestamp = ts;
    flags.with_time_diff = diff;
    formatter_ = std::make_shared<messages::MsgFormatterJSON>(out_);
    return std::make_unique<quarn_pandrel_velta::SbeDecoder>(flags, formatter_, logger_);
  }
  // The output once the formatter has closed its array.
  std::string Output(std::unique_ptr<quarn_pandrel_velta::SbeDecoder>& decoder) {
    decoder.reset();
    formatter_.reset();
    return out_.str();
  }

  std::ostringstream out_, log_;
  Log::Logger logger_{log_, false};
  std::shared_ptr<messages::MsgFormatter> formatter_;
  std::string incremental_, snapshot_;
  SbeDecoderTest() {
    incremental_ = PacketBuilder::Incremental(7, 1000, 900, 3).OrderUpdate({.entryId = 5}).BuildString();
    snapshot_ = PacketBuilder::Snapshot(8, 2000).Heartbeat().BuildString();
  }
};

// The extra-data object per flag combination: "ts_diff" (incremental only)
// first, then "ts"; nothing at all with both flags off.
TEST_F(SbeDecoderTest, ExtraDataFollowsTheFlagsAndThePacketKind) {
  struct Case {
    bool ts, diff;
    const char* incrementalPrefix;
    const char* snapshotPrefix;
  } cases[] = {
      {false, false, "", ""},
      {true, false, R"(\{"ts": (\d+)\}, )", R"(\{"ts": (\d+)\}, )"},
      {false, true, R"(\{"ts_diff": (-?\d+)\}, )", ""},
      {true, true, R"(\{"ts_diff": (-?\d+), "ts": (\d+)\}, )", R"(\{"ts": (\d+)\}, )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ts) + std::to_string(c.diff));
    out_.str("");
    auto decoder = Make(c.ts, c.diff);
    const int64_t before = utils::timestamp_ns();
    decoder->OnMessage(incremental_.data(), incremental_.size());
    decoder->OnMessage(snapshot_.data(), snapshot_.size());
    const int64_t after = utils::timestamp_ns();
    const std::string text = Output(decoder);
    const std::regex whole("\\[" + std::string(c.incrementalPrefix) + Literal(PacketJson(incremental_)) + ",\n" +
                           c.snapshotPrefix + Literal(PacketJson(snapshot_)) + "\\]");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, whole)) << text;
    if (c.diff) {
      const int64_t diff = std::stoll(m[1]);
      EXPECT_GE(diff, before - 1000);
      EXPECT_LE(diff, after - 1000);
    }
  }
}

// A sending time ahead of the local clock gives a negative difference.
TEST_F(SbeDecoderTest, TimeDifferenceIsSigned) {
  auto decoder = Make(false, true);
  const uint64_t future = static_cast<uint64_t>(utils::timestamp_ns()) + 3600ull * 1000000000ull;
  std::string packet = incremental_;
  std::memcpy(packet.data() + 8, &future, sizeof future);  // the sending time
  decoder->OnMessage(packet.data(), packet.size());
  const std::string text = Output(decoder);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(^\[\{"ts_diff": (-?\d+)\}, )"))) << text;
  const int64_t diff = std::stoll(m[1]);
  EXPECT_LT(diff, -3500ll * 1000000000ll);
  EXPECT_GT(diff, -3700ll * 1000000000ll);
}

// A datagram received earlier on another thread is printed with the time it
// was received, not the time it is decoded: "ts" is that time, "ts_diff" that
// time minus the sending time (1000 in the packet).
TEST_F(SbeDecoderTest, ReceiveTimeGivenIsPrinted) {
  auto decoder = Make(true, true);
  decoder->OnReceived(incremental_.data(), incremental_.size(), 5000);
  decoder->OnReceived(snapshot_.data(), snapshot_.size(), 6000);
  EXPECT_EQ(Output(decoder), "[{\"ts_diff\": 4000, \"ts\": 5000}, " + PacketJson(incremental_) +
                                 ",\n{\"ts\": 6000}, " + PacketJson(snapshot_) + "]");
}

// Not a packet: one Error line, nothing written, and the next packet handled
// as usual. (The receiver has counted it before it came here.)
TEST_F(SbeDecoderTest, AnUndecodableDatagramIsLoggedAndDropped) {
  auto decoder = Make(true, true);
  testing::internal::CaptureStderr();
  decoder->OnMessage("garbage", 7);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "SbeDecoder ERROR std::exception : buffer too short for flyweight [E107]\n");
  EXPECT_EQ(out_.str(), "");
  decoder->OnMessage(snapshot_.data(), snapshot_.size());
  const std::string text = Output(decoder);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(^\[\{"ts": \d+\}, .*\]$)"))) << text;
}

// The analyser sees incremental packet headers only; a second one replaces
// (and destroys) the first.
TEST_F(SbeDecoderTest, AnalyserSeesIncrementalHeadersAndIsReplaced) {
  auto decoder = Make(false, false);
  std::vector<uint32_t> first, second;
  bool firstGone = false, secondGone = false;
  decoder->SetHeaderAnalyzer(std::make_unique<RecordingAnalyzer>(&first, &firstGone));
  decoder->OnMessage(incremental_.data(), incremental_.size());
  decoder->OnMessage(snapshot_.data(), snapshot_.size());
  decoder->OnMessage("bad", 3);
  EXPECT_EQ(first, std::vector<uint32_t>{7});
  decoder->SetHeaderAnalyzer(std::make_unique<RecordingAnalyzer>(&second, &secondGone));
  EXPECT_TRUE(firstGone);
  decoder->OnMessage(incremental_.data(), incremental_.size());
  EXPECT_EQ(second, std::vector<uint32_t>{7});
  decoder.reset();
  EXPECT_TRUE(secondGone);
}

}  // namespace
