/*
 * Checks the raw SBE dump decoders end to end. Each test writes bytes to a temporary file, runs a
 * plain or time-stamped decoder over it into a JSON formatter, and compares the output file, the
 * counter, captured stderr, any thrown message and the decoder's skip and cut reports. Records lie
 * back to back, and the time-stamped form puts an 8-byte stamp before each one. Every non-empty
 * output is also checked to be valid JSON, including after a decode ended by an exception.
 */
#include "receivers/sbe/sbe_dump_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "message_handlers/msg_formatter_json.h"
#include "support/decoded_text.h"
#include "support/json_check.h"
#include "support/loopback.h"

namespace {

using testsupport::HeartbeatPacket;
using testsupport::JsonFile;
using testsupport::OrderUpdatePacket;
using testsupport::SnapshotHeartbeatPacket;

// Writes the 8 raw bytes of `ts` in host byte order, the stamp the time-stamped decoder reads
// before each record.
std::string Preamble(uint64_t ts) {
  std::string b(8, '\0');
  std::memcpy(b.data(), &ts, 8);
  return b;
}
std::string Str(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }
std::string Ts(uint64_t ts) { return "{\"ts\": " + std::to_string(ts) + "}, "; }

// Decodes `input` as a raw dump and keeps what came out.
struct DumpRun {
  std::string output, err, error;
  uint64_t count = 0;
  uint64_t skipped = 0;
  bool cut = false;

  // Stderr is captured before the decoder exists, so its warnings land in `err`. The inner scope
  // destroys the decoder and formatter before the capture ends and out.txt is read. The skip and
  // cut reports are taken even when Run threw.
  DumpRun(const std::string& input, bool withTimestamp, bool stopFirst = false) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "in.dump", input);
    std::ostringstream log;
    Log::LockWriter<std::ostream> writer(log);
    auto counter = std::make_shared<MessageCounter>(writer, 1000);
    testing::internal::CaptureStderr();
    {
      auto formatter = std::make_shared<messages::MsgFormatterJSON>((dir / "out.txt").string());
      receivers::DumpInput in((dir / "in.dump").string());
      std::unique_ptr<SbeDumpDecoder> decoder =
          withTimestamp ? std::make_unique<SbeDumpDecoderWithTimestamp>(std::move(in), formatter, counter)
                        : std::make_unique<SbeDumpDecoder>(std::move(in), formatter, counter);
      if (stopFirst) decoder->Stop();
      try {
        decoder->Run();
      } catch (const std::exception& e) {
        error = e.what();
      }
      skipped = decoder->SkippedRecords();
      cut = decoder->EndedInsideRecord();
    }
    err = testing::internal::GetCapturedStderr();
    count = counter->Count();
    output = testsupport::ReadFile(dir / "out.txt");
    if (!output.empty()) {
      EXPECT_EQ(testsupport::JsonError(output), std::nullopt) << output;
    }
  }
};

TEST(SbeDumpDecoderTest, EmptyFileGivesAnEmptyOutput) {
  for (bool ts : {false, true}) {
    DumpRun run("", ts);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.count, 0u);
    EXPECT_EQ(run.err, "");
  }
}

TEST(SbeDumpDecoderTest, RecordsBecomeLines) {
  const auto a = OrderUpdatePacket(), b = HeartbeatPacket(7), c = SnapshotHeartbeatPacket(8);
  DumpRun plain(Str(a.bytes) + Str(b.bytes) + Str(c.bytes), false);
  EXPECT_EQ(plain.output, JsonFile({a.text, b.text, c.text}));
  EXPECT_EQ(plain.count, 3u);
  EXPECT_EQ(plain.err, "");

  DumpRun stamped(Preamble(1000) + Str(a.bytes) + Preamble(2000) + Str(b.bytes) + Preamble(~0ull) + Str(c.bytes),
                  true);
  // ~0ull checks that the stamp prints as an unsigned 64-bit value, 18446744073709551615, with no
  // sign or wrap.
  EXPECT_EQ(stamped.output,
            JsonFile({Ts(1000) + a.text, Ts(2000) + b.text, Ts(18446744073709551615ull) + c.text}));
  EXPECT_EQ(stamped.count, 3u);
}

TEST(SbeDumpDecoderTest, StopBeforeRunReadsNothing) {
  DumpRun run(Str(HeartbeatPacket(1).bytes), false, true);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.count, 0u);
}

TEST(SbeDumpDecoderTest, SizeBelowTheHeaderIsSkippedAndCounted) {
  const auto a = HeartbeatPacket(1), b = HeartbeatPacket(2);
  // A bare 16-byte header whose bytes 4 and 5 become 10 and 0, so the record claims a size of 10,
  // below its own header. Both copies are skipped, and one warning reports their count.
  std::string bad = Str(HeartbeatPacket(9).bytes).substr(0, 16);
  bad[4] = 10;
  bad[5] = 0;
  DumpRun plain(Str(a.bytes) + bad + bad + Str(b.bytes), false);
  EXPECT_EQ(plain.output, JsonFile({a.text, b.text}));
  EXPECT_EQ(plain.skipped, 2u);
  EXPECT_EQ(plain.err, "Warning: ignoring 2 records with msg_size below 16.\n");

  // The skipped record's time stamp goes with it.
  DumpRun stamped(Preamble(1) + Str(a.bytes) + Preamble(2) + bad + Preamble(3) + Str(b.bytes), true);
  EXPECT_EQ(stamped.output, JsonFile({Ts(1) + a.text, Ts(3) + b.text}));
}

TEST(SbeDumpDecoderTest, FileCutInsideItsLastRecord) {
  const auto a = HeartbeatPacket(1);
  const std::string b = Str(HeartbeatPacket(2).bytes);
  // The expected counts give the sizes. A heartbeat record is 36 bytes with a 16-byte header, and
  // a stamp adds 8. So a stamped record needs 24 bytes before its body and 44 in all, and 8 stamp
  // bytes plus 20 body bytes are 28 of 44.
  struct Case {
    std::string name;
    bool ts;
    std::string input;
    std::string err;
  } cases[] = {
      {"inside the header", false, Str(a.bytes) + b.substr(0, 9),
       "Warning: the dump ends inside a record (9 of 16 bytes); ignoring it.\n"},
      {"inside the body", false, Str(a.bytes) + b.substr(0, 30),
       "Warning: the dump ends inside a record (30 of 36 bytes); ignoring it.\n"},
      {"inside the preamble", true, Preamble(1) + Str(a.bytes) + Preamble(2).substr(0, 3),
       "Warning: the dump ends inside a record (3 of 24 bytes); ignoring it.\n"},
      {"after the preamble", true, Preamble(1) + Str(a.bytes) + Preamble(2),
       "Warning: the dump ends inside a record (8 of 24 bytes); ignoring it.\n"},
      {"inside a stamped body", true, Preamble(1) + Str(a.bytes) + Preamble(2) + b.substr(0, 20),
       "Warning: the dump ends inside a record (28 of 44 bytes); ignoring it.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DumpRun run(c.input, c.ts);
    // Only the whole first record is printed. The partial one is dropped with a warning, sets the
    // cut flag and throws nothing.
    EXPECT_EQ(run.output, JsonFile({(c.ts ? Ts(1) : "") + a.text}));
    EXPECT_TRUE(run.cut);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.error, "");
  }
}

TEST(SbeDumpDecoderTest, RefusedPacketEndsTheDecodeAndLeavesValidJson) {
  const auto a = HeartbeatPacket(1), z = HeartbeatPacket(3);
  // A record whose size equals its 16-byte header, so no body follows. The decoder throws on it,
  // and `z` after it is never printed.
  std::string headerOnly = Str(HeartbeatPacket(2).bytes).substr(0, 16);
  headerOnly[4] = 16;
  headerOnly[5] = 0;
  struct Case {
    std::string name;
    bool ts;
    std::string input, error;
  } cases[] = {
      {"size of the header alone", false, Str(a.bytes) + headerOnly + Str(z.bytes),
       "buffer too short for flyweight [E107]"},
      {"fails to print", false, Str(a.bytes) + Str(testsupport::UnprintablePacket()) + Str(z.bytes),
       "unknown value for enum MDUpdateAction [E103]"},
      {"stamped, fails to print", true,
       Preamble(1) + Str(a.bytes) + Preamble(2) + Str(testsupport::UnprintablePacket()) + Preamble(3) +
           Str(z.bytes),
       "unknown value for enum MDUpdateAction [E103]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DumpRun run(c.input, c.ts);
    EXPECT_EQ(run.error, c.error);
    // Output stops at the last record printed before the throw and still parses as JSON, as
    // DumpRun checks.
    EXPECT_EQ(run.output, JsonFile({(c.ts ? Ts(1) : "") + a.text}));
  }
}

}  // namespace
