/*
 * Checks the pcap dump decoder. Tests build captures in memory with PcapBuilder, write them to a
 * temporary file and run the decoder, which is configured through FeedhoundConfig with the dump
 * path and an output format, json or ts-json. ts-json puts before each packet's text the capture
 * time in nanoseconds and the UDP addresses and ports, as Ex builds them. Runs cover every capture
 * form, endpoint changes, unreadable files, skipped frames, payloads that end the decode with an
 * exception, and a stop before the run, while captured stderr holds the warnings.
 */
#include "receivers/sbe/sbe_pcap_dump_decoder.h"

#include <gtest/gtest.h>

#include <sstream>

#include "message_handlers/msg_formatter_json.h"
#include "support/decoded_text.h"
#include "support/json_check.h"
#include "support/loopback.h"
#include "support/pcap_builder.h"

namespace {

using testsupport::Bytes;
using testsupport::HeartbeatPacket;
using testsupport::JsonFile;
using testsupport::OrderUpdatePacket;
using testsupport::PcapBuilder;
using testsupport::SnapshotHeartbeatPacket;

Bytes B(const std::vector<char>& v) { return Bytes(v.begin(), v.end()); }

// The try covers the decoder's construction as well as Run, so a capture refused on open lands in
// `error` just like a failure while decoding. Leaving the try destroys the formatter before
// out.json is read.
struct PcapRun {
  std::string output, err, error;
  uint64_t count = 0;

  PcapRun(const std::string& capture, const std::string& format, bool stopFirst = false) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "in.pcap", capture);
    FeedhoundConfig config;
    config.dump_file_ = (dir / "in.pcap").string();
    config.output_file_format_ = format;
    std::ostringstream log;
    Log::LockWriter<std::ostream> writer(log);
    auto counter = std::make_shared<MessageCounter>(writer, 1000);
    testing::internal::CaptureStderr();
    try {
      auto formatter = std::make_shared<messages::MsgFormatterJSON>((dir / "out.json").string());
      receivers::SbePCapDumpDecoder decoder(config, formatter, counter);
      if (stopFirst) decoder.Stop();
      decoder.Run();
    } catch (const std::exception& e) {
      error = e.what();
    }
    err = testing::internal::GetCapturedStderr();
    count = counter->Count();
    output = testsupport::ReadFile(dir / "out.json");
    if (!output.empty()) {
      EXPECT_EQ(testsupport::JsonError(output), std::nullopt) << output;
    }
  }
};

// Builds the ts-json prefix for one packet: the time as given, dotted addresses and decimal ports.
// It ends with the separator that joins it to the packet's own text.
std::string Ex(const std::string& ts, const std::string& src, const std::string& dst, int sport, int dport) {
  return "{\"ts\": " + ts + ", \"ip_src\": \"" + src + "\", \"ip_dst\": \"" + dst + "\", \"port_src\": " +
         std::to_string(sport) + ", \"port_dst\": " + std::to_string(dport) + "}, ";
}

TEST(SbePCapDumpDecoderTest, JsonAndTsJsonInEveryCaptureForm) {
  const auto a = OrderUpdatePacket(), b = SnapshotHeartbeatPacket(9);
  testsupport::UdpEndpoints ep;
  ep.src = {10, 1, 2, 3};
  ep.dst = {239, 0, 0, 1};
  ep.sport = 5000;
  ep.dport = 20000;
  for (bool nano : {false, true}) {
    for (bool swapped : {false, true}) {
      // Link types 1 and 113 are Ethernet and Linux cooked capture in the pcap link-type list.
      // Together with nano and swapped, this gives eight header forms.
      for (uint32_t link : {1u, 113u}) {
        SCOPED_TRACE(testing::Message() << "nano " << nano << " swapped " << swapped << " link " << link);
        PcapBuilder capture({nano, swapped, link});
        // The second time, 4000000000 seconds, is above the signed 32-bit range, so it checks that
        // seconds are read unsigned.
        capture.Udp(1700000000, 999999, B(a.bytes), ep).Udp(4000000000u, 1, B(b.bytes), ep);
        PcapRun json(capture.bytes(), "json");
        EXPECT_EQ(json.output, JsonFile({a.text, b.text}));
        EXPECT_EQ(json.count, 2u);
        EXPECT_EQ(json.err, "");

        PcapRun ts(capture.bytes(), "ts-json");
        // Times become nanoseconds. 1700000000 s with 999999 read as microseconds gives
        // 1700000000999999000, and read as nanoseconds gives 1700000000000999999.
        const std::string t1 = nano ? "1700000000000999999" : "1700000000999999000";
        const std::string t2 = nano ? "4000000000000000001" : "4000000000000001000";
        EXPECT_EQ(ts.output, JsonFile({Ex(t1, "10.1.2.3", "239.0.0.1", 5000, 20000) + a.text,
                                       Ex(t2, "10.1.2.3", "239.0.0.1", 5000, 20000) + b.text}));
      }
    }
  }
}

// The text after the time is kept from the packet before while the addresses
// and ports stay the same: each change, of any one of them, shows in its line.
TEST(SbePCapDumpDecoderTest, TsJsonFollowsEveryChangeOfAddressesAndPorts) {
  const auto a = OrderUpdatePacket();
  testsupport::UdpEndpoints first, otherSource, otherGroup, otherSourcePort, otherPort;
  otherSource.src = {10, 1, 2, 4};
  otherGroup.dst = {239, 0, 0, 2};
  otherSourcePort.sport = 5001;
  otherPort.dport = 20001;
  // A nanosecond capture in native order on Ethernet, so packet i at 1 s and i ns prints as
  // 1000000000 + i.
  PcapBuilder capture({true, false, 1});
  // Each variant changes one field of the defaults, and `first` comes back after changes, so a
  // return to earlier endpoints must show as well.
  const testsupport::UdpEndpoints order[] = {first, first, otherSource, otherGroup, otherGroup, first,
                                             otherSourcePort, otherPort, first};
  for (uint32_t i = 0; i < std::size(order); ++i) capture.Udp(1, i, B(a.bytes), order[i]);
  PcapRun ts(capture.bytes(), "ts-json");
  std::vector<std::string> lines;
  for (uint32_t i = 0; i < std::size(order); ++i) {
    const auto& ep = order[i];
    const auto dotted = [](const std::array<uint8_t, 4>& ip) {
      return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
             std::to_string(ip[3]);
    };
    lines.push_back(Ex(std::to_string(1000000000 + i), dotted(ep.src), dotted(ep.dst), ep.sport, ep.dport) + a.text);
  }
  EXPECT_EQ(ts.output, JsonFile(lines));
}

TEST(SbePCapDumpDecoderTest, UnreadableCaptures) {
  struct Case {
    std::string name, bytes, err;
  } cases[] = {
      {"23 bytes", std::string(23, '\0'), "Invalid pcap file: no header.\n"},
      {"bad magic", std::string(40, '\x01'), "Invalid pcap file: missing magic.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcapRun run(c.bytes, "json");
    EXPECT_EQ(run.error, "Can't open pcap file.");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.output, "");
  }
}

TEST(SbePCapDumpDecoderTest, ForeignAndBrokenFramesAreSkipped) {
  const auto a = HeartbeatPacket(1), b = HeartbeatPacket(2);
  PcapBuilder capture;
  capture.Udp(1, 0, B(a.bytes));
  capture.Record(2, 0, testsupport::EthernetFrame(Bytes(28, 0), 0x0806));  // ARP
  Bytes cut = testsupport::EthernetFrame(testsupport::Ipv4UdpPacket(B(b.bytes)));
  // The stored frame is 5 bytes short of the original length the record claims, so it counts as
  // truncated rather than as a foreign frame.
  capture.Record(3, 0, Bytes(cut.begin(), cut.end() - 5), static_cast<uint32_t>(cut.size()));
  capture.Udp(4, 0, B(b.bytes));
  PcapRun run(capture.bytes(), "ts-json");
  // In the default microsecond capture, 1 s and 0 µs print as 1000000000 ns. The two skipped
  // frames leave no lines.
  EXPECT_EQ(run.output, JsonFile({Ex("1000000000", "10.1.2.3", "239.0.0.1", 5000, 20000) + a.text,
                                  Ex("4000000000", "10.1.2.3", "239.0.0.1", 5000, 20000) + b.text}));
  EXPECT_EQ(run.err,
            "Warning: ignoring 1 truncated packets.\n"
            "Warning: ignoring 1 frames that are not unfragmented IPv4 UDP datagrams.\n");
}

TEST(SbePCapDumpDecoderTest, RefusedPayloadEndsTheDecode) {
  const auto a = HeartbeatPacket(1);
  for (const std::string format : {"json", "ts-json"}) {
    SCOPED_TRACE(format);
    PcapBuilder capture;
    // The 10-byte payload is refused with E107 and ends the decode, so the unprintable packet and
    // the last heartbeat are never reached.
    capture.Udp(1, 0, B(a.bytes))
        .Udp(2, 0, Bytes(10, 0))
        .Udp(3, 0, B(testsupport::UnprintablePacket()))
        .Udp(4, 0, B(a.bytes));
    PcapRun run(capture.bytes(), format);
    EXPECT_EQ(run.error, "buffer too short for flyweight [E107]");
    const std::string ex = format == "json" ? "" : Ex("1000000000", "10.1.2.3", "239.0.0.1", 5000, 20000);
    EXPECT_EQ(run.output, JsonFile({ex + a.text}));

    // Without the short payload, the unprintable packet is reached and raises E103 instead, with
    // the same single line before it.
    PcapBuilder unprintable;
    unprintable.Udp(1, 0, B(a.bytes)).Udp(3, 0, B(testsupport::UnprintablePacket())).Udp(4, 0, B(a.bytes));
    PcapRun run2(unprintable.bytes(), format);
    EXPECT_EQ(run2.error, "unknown value for enum MDUpdateAction [E103]");
    EXPECT_EQ(run2.output, JsonFile({ex + a.text}));
  }
}

TEST(SbePCapDumpDecoderTest, StopBeforeRunPrintsNothing) {
  PcapBuilder capture;
  capture.Udp(1, 0, B(HeartbeatPacket(1).bytes));
  PcapRun run(capture.bytes(), "json", true);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.count, 0u);
}

}  // namespace
