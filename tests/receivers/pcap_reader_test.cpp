/*
 * Builds pcap captures in memory with PcapBuilder, writes each to a file in a temporary directory
 * and reads it back through receivers::PCapReader, checking the UDP payloads, time stamps,
 * addresses and ports it yields. It also checks the counters of skipped frames and the exact
 * warnings the reader prints on standard error. The Read helper drives a whole pass: open, read
 * until false, then collect the counters. The cases cover every magic, byte order and link type,
 * VLAN tags, unknown link types, broken headers, corrupt or non-UDP frames, captures cut short,
 * and a file that shrinks while it is read.
 */
#include "receivers/pcap_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/loopback.h"
#include "support/pcap_builder.h"

namespace {

using testsupport::Bytes;
using testsupport::PcapBuilder;
using testsupport::PcapFormat;
using testsupport::UdpEndpoints;

// One frame as the reader gave it; addresses are turned to text by IpToString and the ports are
// kept as the UDP header holds them.
struct Frame {
  Bytes payload;
  receivers::PCapReader::Timestamp ts;
  std::string src, dst;
  uint16_t sport = 0, dport = 0;
};

// The result of one pass; the counters and cut are filled only when open succeeded, otherwise they
// stay zero and false.
struct ReadAll {
  std::vector<Frame> frames;
  std::string err;
  uint64_t corrupt = 0, notUdp = 0, truncated = 0;
  bool cut = false;
  bool opened = false;
};

// Standard error is captured from before the reader exists until the pass ends, so both the open
// errors and the end-of-pass warnings land in err and can be compared exactly.
ReadAll Read(const std::string& bytes) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "c.pcap", bytes);
  ReadAll result;
  testing::internal::CaptureStderr();
  receivers::PCapReader reader;
  reader.set_usetv32();
  result.opened = reader.open((dir / "c.pcap").string());
  if (result.opened) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    receivers::PCapReader::Timestamp ts;
    while (reader.read(data, size, ts)) {
      // The payload is copied into the Frame at once, so each Frame owns its bytes.
      Frame f{Bytes(data, data + size), ts, receivers::IpToString(reader.ipHeader()->saddr),
              receivers::IpToString(reader.ipHeader()->daddr), reader.udpHeader()->sport,
              reader.udpHeader()->dport};
      result.frames.push_back(std::move(f));
    }
    // The two-argument read after the end must also answer false, so a caller that reads once more
    // is not handed a stale frame.
    EXPECT_FALSE(reader.read(data, size)) << "stays at the end";
    result.corrupt = reader.corruptCount();
    result.notUdp = reader.notUdpCount();
    result.truncated = reader.truncatedCount();
    result.cut = reader.endedInsideRecord();
  }
  result.err = testing::internal::GetCapturedStderr();
  return result;
}

// Bytes tag, tag+1, … wrapping past 255: Payload(9, 100) runs 9 to 108, so frames built with
// different tags or lengths differ.
Bytes Payload(uint8_t tag, size_t n = 20) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(tag + i);
  return b;
}

// Eight captures: micro- and nanosecond magics, native and swapped byte order, and link types 1
// (Ethernet) and 113 (Linux cooked); the second frame uses the builder's default endpoints.
TEST(PCapReaderTest, EveryMagicAndByteOrderAndLinkType) {
  for (bool nano : {false, true}) {
    for (bool swapped : {false, true}) {
      for (uint32_t link : {1u, 113u}) {
        SCOPED_TRACE(testing::Message() << "nano " << nano << " swapped " << swapped << " link " << link);
        UdpEndpoints ep;
        ep.src = {192, 168, 0, 254};
        ep.dst = {239, 195, 1, 7};
        ep.sport = 40000;
        ep.dport = 16001;
        PcapBuilder b({nano, swapped, link});
        b.Udp(1700000000, 123456, Payload(1), ep).Udp(1700000001, 999999, Payload(9, 100));
        ReadAll r = Read(b.bytes());
        ASSERT_TRUE(r.opened);
        ASSERT_EQ(r.frames.size(), 2u);
        EXPECT_EQ(r.frames[0].payload, Payload(1));
        EXPECT_EQ(r.frames[0].ts.tv_sec, 1700000000u);
        EXPECT_EQ(r.frames[0].ts.tv_usec, 123456u);
        EXPECT_EQ(r.frames[0].src, "192.168.0.254");
        EXPECT_EQ(r.frames[0].dst, "239.195.1.7");
        EXPECT_EQ(r.frames[0].sport, 40000);
        EXPECT_EQ(r.frames[0].dport, 16001);
        EXPECT_EQ(r.frames[1].payload, Payload(9, 100));
        EXPECT_EQ(r.frames[1].ts.tv_usec, 999999u);
        EXPECT_EQ(r.err, "");
      }
    }
  }
}

// A header-only capture opens; the nanosecond flag is known from the magic alone, and no IP header
// is reported before any read.
TEST(PCapReaderTest, NanosecondFlagFollowsTheMagic) {
  testsupport::TempDir dir;
  for (bool nano : {false, true}) {
    testsupport::WriteFile(dir / "c.pcap", PcapBuilder({nano, false, 1}).bytes());
    receivers::PCapReader reader;
    ASSERT_TRUE(reader.open((dir / "c.pcap").string()));
    EXPECT_EQ(reader.nanoTimeStamp(), nano);
    EXPECT_EQ(reader.ipHeader(), nullptr);
  }
}

// One 802.1Q tag, then a 0x88a8 and a 0x8100 tag stacked; the cooked frame names 0x8100 without a
// tag body and is not delivered, so two frames come out and the second carries the time stamp 2.
TEST(PCapReaderTest, VlanTagsAreSteppedOver) {
  PcapBuilder b;
  Bytes ip = testsupport::Ipv4UdpPacket(Payload(3));
  b.Record(1, 0, testsupport::EthernetFrame(ip, 0x0800, {0x8100}));
  b.Record(2, 0, testsupport::EthernetFrame(ip, 0x0800, {0x88a8, 0x8100}));
  b.Record(3, 0, testsupport::CookedFrame(ip, 0x8100));  // needs the tag body too
  ReadAll r = Read(b.bytes());
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.frames[0].payload, Payload(3));
  EXPECT_EQ(r.frames[1].payload, Payload(3));
  EXPECT_EQ(r.frames[1].ts.tv_sec, 2u);
}

// Link type 276 has no header layout in the reader, so it looks for the bytes 08 00; here they sit
// at offset 3, with the IP packet right after.
TEST(PCapReaderTest, UnknownLinkTypeSearchesForTheIpv4EtherType) {
  PcapBuilder b({false, false, 276});
  Bytes frame = {0xaa, 0xbb, 0xcc, 0x08, 0x00};
  Bytes ip = testsupport::Ipv4UdpPacket(Payload(5));
  frame.insert(frame.end(), ip.begin(), ip.end());
  b.Record(1, 0, frame);
  b.Record(2, 0, Bytes{0xaa, 0xbb, 0xcc, 0xdd, 0xee});  // no EtherType at all
  b.Record(2, 1, Bytes{0x08, 0x00});                    // too short to hold one
  b.Udp(3, 0, Payload(6));  // an Ethernet frame holds 08 00 as its EtherType
  ReadAll r = Read(b.bytes());
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.frames[0].payload, Payload(5));
  EXPECT_EQ(r.frames[1].payload, Payload(6));
  // Skipped like cut frames: in the warning of the read that passed over them.
  EXPECT_EQ(r.truncated, 2u);
  EXPECT_EQ(r.notUdp, 0u);
  EXPECT_EQ(r.err, "Warning: ignoring 2 truncated packets.\n");
}

// Fewer than 24 bytes is no header; 24 bytes without a known magic fails on the magic; a file that
// cannot be opened makes open return false.
TEST(PCapReaderTest, FileHeaderErrors) {
  struct Case {
    std::string name, bytes, err;
  } cases[] = {
      {"empty", "", "Invalid pcap file: no header.\n"},
      {"23 bytes", std::string(23, 'x'), "Invalid pcap file: no header.\n"},
      {"bad magic", std::string(24, 'x'), "Invalid pcap file: missing magic.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadAll r = Read(c.bytes);
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.err, c.err);
  }
  receivers::PCapReader reader;
  EXPECT_FALSE(reader.open("/nonexistent/capture.pcap"));
}

TEST(PCapReaderTest, HeaderOnlyCaptureHasNoFrames) {
  ReadAll r = Read(PcapBuilder().bytes());
  EXPECT_TRUE(r.opened);
  EXPECT_TRUE(r.frames.empty());
  EXPECT_EQ(r.err, "");
}

// The record claims 100 more original bytes than it captured; it is counted as truncated and
// skipped, and the third frame still comes out.
TEST(PCapReaderTest, CutFrameIsSkippedWithOneWarning) {
  PcapBuilder b;
  b.Udp(1, 0, Payload(1));
  Bytes cut = testsupport::EthernetFrame(testsupport::Ipv4UdpPacket(Payload(2)));
  b.Record(2, 0, cut, static_cast<uint32_t>(cut.size() + 100));
  b.Udp(3, 0, Payload(3));
  ReadAll r = Read(b.bytes());
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.frames[1].payload, Payload(3));
  EXPECT_EQ(r.truncated, 1u);
  EXPECT_EQ(r.err, "Warning: ignoring 1 truncated packets.\n");
}

// Each frame below is broken in one way; the good frames around it still come out.
TEST(PCapReaderTest, CorruptAndForeignFramesAreSkippedAndCounted) {
  // Offsets in the IPv4 UDP packet: 0 holds version and header length, 6 and 7 the flags and
  // fragment offset, 9 the protocol, and 24 and 25 the UDP length, behind a 20-byte IP header.
  const Bytes good = testsupport::Ipv4UdpPacket(Payload(7));
  auto ipWith = [&](const std::function<void(Bytes&)>& edit) {
    Bytes ip = good;
    edit(ip);
    return testsupport::EthernetFrame(ip);
  };
  struct Case {
    std::string name;
    Bytes frame;
    bool corrupt;  // else not an IPv4 UDP datagram
  } cases[] = {
      {"link header cut", Bytes(10, 0), true},
      {"vlan tag cut", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0x00, 0}, true},
      {"ip header cut", testsupport::EthernetFrame(Bytes(good.begin(), good.begin() + 19)), true},
      {"ihl below 5", ipWith([](Bytes& ip) { ip[0] = 0x44; }), true},
      {"ihl beyond frame", ipWith([](Bytes& ip) { ip[0] = 0x4f; ip.resize(40); }), true},
      {"udp header cut", testsupport::EthernetFrame(Bytes(good.begin(), good.begin() + 25)), true},
      {"udp length below 8", ipWith([](Bytes& ip) { ip[24] = 0; ip[25] = 7; }), true},
      {"udp length beyond capture", ipWith([](Bytes& ip) { ip[24] = 0; ip[25] = 200; }), true},
      {"arp", testsupport::EthernetFrame(Bytes(28, 1), 0x0806), false},
      {"ipv6", testsupport::EthernetFrame(Bytes(60, 0x60), 0x86dd), false},
      {"version 6 behind ipv4 type", ipWith([](Bytes& ip) { ip[0] = 0x65; }), false},
      {"tcp", ipWith([](Bytes& ip) { ip[9] = 6; }), false},
      {"more fragments", ipWith([](Bytes& ip) { ip[6] = 0x20; }), false},
      {"fragment offset", ipWith([](Bytes& ip) { ip[6] = 0x00; ip[7] = 0x10; }), false},
  };
  // Each broken frame sits between two good ones, so the reader must step past it without losing
  // its place; corrupt frames and foreign frames go to separate counters and warnings.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcapBuilder b;
    b.Udp(1, 0, Payload(1)).Record(2, 0, c.frame).Udp(3, 0, Payload(3));
    ReadAll r = Read(b.bytes());
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[0].payload, Payload(1));
    EXPECT_EQ(r.frames[1].payload, Payload(3));
    EXPECT_EQ(r.corrupt, c.corrupt ? 1u : 0u);
    EXPECT_EQ(r.notUdp, c.corrupt ? 0u : 1u);
    EXPECT_EQ(r.err, c.corrupt ? "Warning: ignoring 1 records whose lengths do not fit.\n"
                               : "Warning: ignoring 1 frames that are not unfragmented IPv4 UDP datagrams.\n");
  }
}

// A captured length one past kMaxCapturedLength counts as corrupt, and the next record is still
// found.
TEST(PCapReaderTest, OversizedCapturedLengthIsSkipped) {
  PcapBuilder b;
  b.Udp(1, 0, Payload(1));
  Bytes huge(receivers::PCapReader::kMaxCapturedLength + 1, 0);
  b.Record(2, 0, huge);
  b.Udp(3, 0, Payload(3));
  ReadAll r = Read(b.bytes());
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.corrupt, 1u);
}

TEST(PCapReaderTest, CaptureCutInsideItsLastRecord) {
  PcapBuilder whole;
  whole.Udp(1, 0, Payload(1)).Udp(2, 0, Payload(2));
  const std::string bytes = whole.bytes();
  // Where the second record starts: 24 file header + 16 record header + 14 Ethernet + 28 IP and
  // UDP + 20 payload = 102; cutting at 107 leaves 5 of its 16 header bytes, and one byte short
  // leaves 61 of its 62 captured bytes.
  const size_t secondRecord = 24 + 16 + 14 + 28 + 20;
  struct Case {
    size_t length;
    std::string err;
  } cases[] = {
      {secondRecord + 5, "Warning: the capture ends inside a record header (5 of 16 bytes); ignoring it.\n"},
      {bytes.size() - 1, "Warning: the capture ends inside a record (61 of 62 captured bytes); ignoring it.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ReadAll r = Read(bytes.substr(0, c.length));
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].payload, Payload(1));
    EXPECT_TRUE(r.cut);
    EXPECT_EQ(r.err, c.err);
  }
}

// Far more records than the reader's window holds: every one comes out whole.
TEST(PCapReaderTest, LargeCaptureIsWalkedThroughTheWindow) {
  // 6000 records with payloads of 300 to 1276 bytes, several megabytes in all, so reading them all
  // means moving the window many times; the tag wraps past 255 along with i.
  PcapBuilder b;
  const int n = 6000;
  for (int i = 0; i < n; ++i) b.Udp(static_cast<uint32_t>(i), 0, Payload(static_cast<uint8_t>(i), 300 + i % 977));
  ReadAll r = Read(b.bytes());
  ASSERT_EQ(r.frames.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(r.frames[i].payload, Payload(static_cast<uint8_t>(i), 300 + i % 977)) << i;
    ASSERT_EQ(r.frames[i].ts.tv_sec, static_cast<uint32_t>(i));
  }
}

}  // namespace

// A capture that becomes shorter while it is read (another program cuts it):
// the reader says so with the sizes it finds now, not the one it took at
// opening, and stops at the first record it can no longer read.
TEST(PCapReaderTest, CaptureCutShortWhileItIsRead) {
  // Each record here is 16 + 14 + 20 + 8 + 1000 = 1058 bytes, and the file is 24 + 3000 × 1058 =
  // 3,174,024 bytes.
  PcapBuilder b;
  const int n = 3000;
  for (int i = 0; i < n; ++i) b.Udp(static_cast<uint32_t>(i), 0, Payload(static_cast<uint8_t>(i), 1000));
  const std::string bytes = b.bytes();
  const size_t record = 16 + 14 + 20 + 8 + 1000;
  // A record boundary well past the window read at the start.
  const size_t keptRecords = (2u << 20) / record;
  const size_t cutAt = 24 + keptRecords * record;
  testsupport::TempDir dir;
  const auto file = dir / "c.pcap";
  testsupport::WriteFile(file, bytes);
  testing::internal::CaptureStderr();
  receivers::PCapReader reader;
  reader.set_usetv32();
  ASSERT_TRUE(reader.open(file.string()));
  const unsigned char* data = nullptr;
  size_t size = 0;
  size_t frames = 0;
  // The first frame is read before the file shrinks, so the reader has opened the file and taken
  // its size and first window from the full file.
  ASSERT_TRUE(reader.read(data, size));
  ++frames;
  std::filesystem::resize_file(file, cutAt);
  while (reader.read(data, size)) ++frames;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: the capture became shorter while it was read (" + std::to_string(cutAt) + " bytes now, " +
                std::to_string(bytes.size()) + " when opened); ignoring the records from byte " +
                std::to_string(cutAt) + " on.\n");
  // Every record before the cut comes out, and none after it.
  EXPECT_EQ(frames, keptRecords);
  EXPECT_TRUE(reader.endedInsideRecord());
  EXPECT_FALSE(reader.complete());
}
