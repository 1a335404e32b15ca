// The recovery client's packets: exact bytes, room checks, and the round trip
// encode, decode, print.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <sstream>
#include <cstring>
#include <stdexcept>
#include <string>

#include "sbe/sbe_coder.h"

namespace {

using quarn_pandrel_velta::SbeCoder;

// Writes bytes as uppercase hex pairs separated by spaces. For example, {0x07, 0x00} gives "07
// 00".
std::string Hex(const char* p, std::size_t n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (i) s += ' ';
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// Formats an encode result, while DecodedText formats what decoding the raw bytes gives. The
// round-trip test compares the two.
std::string Text(const SbeCoder::SbeResult& sent) {
  utils::TextBuffer text;
  quarn_pandrel_velta::AppendPacketJson(text, sent);
  return text.str();
}

std::string DecodedText(const char* data, std::size_t size) {
  utils::TextBuffer text;
  quarn_pandrel_velta::AppendPacketJson(text, SbeCoder::decode(data, size));
  return text.str();
}

// Returns the runtime_error's text, or "no error" when nothing is thrown.
std::string ErrorOf(auto&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(VeltaClientMessages, BytesOfEachPacket) {
  alignas(8) std::array<char, 300> buf{};
  // Logon with sequence number 7 into exactly 24 bytes. The test checks the first eight bytes,
  // bytes 16 to 23, and that the header's size equals the 24 bytes given.
  const auto logon = SbeCoder::encodeLogon(buf.data(), 24, 7);
  EXPECT_EQ(Hex(buf.data(), 8), "07 00 00 00 18 00 00 00");
  EXPECT_EQ(Hex(buf.data() + 16, 8), "00 00 E8 03 44 4D 08 00");
  EXPECT_EQ(std::get<0>(logon).msg_size, 24u);

  SbeCoder::encodeMarketDataRequest(buf.data(), 32, 8, 1, 100);
  EXPECT_EQ(Hex(buf.data(), 8), "08 00 00 00 20 00 00 00");
  EXPECT_EQ(Hex(buf.data() + 16, 16), "08 00 EA 03 44 4D 08 00 01 00 00 00 64 00 00 00");

  // Into a buffer that held a received packet: the text is still all zeros.
  std::memset(buf.data(), 'x', buf.size());
  // The buffer was first filled with 'x'. Logout must zero its 256-byte text field and leave byte
  // 280, just past the packet, untouched.
  SbeCoder::encodeLogout(buf.data(), 280, 9);
  EXPECT_EQ(Hex(buf.data(), 8), "09 00 00 00 18 01 00 00");
  EXPECT_EQ(Hex(buf.data() + 16, 8), "00 01 E9 03 44 4D 08 00");
  EXPECT_EQ(std::string(buf.data() + 24, 256), std::string(256, '\0'));
  EXPECT_EQ(buf[280], 'x');
}

// The sending time must fall between two clock readings, taken in nanoseconds since the epoch,
// before and after encoding.
TEST(VeltaClientMessages, SendingTimeIsTheClockAtEncoding) {
  alignas(8) std::array<char, 24> buf{};
  const auto before = std::chrono::system_clock::now().time_since_epoch();
  const auto sent = SbeCoder::encodeLogon(buf.data(), buf.size(), 1);
  const auto after = std::chrono::system_clock::now().time_since_epoch();
  const auto t = std::get<0>(sent).sending_time;
  EXPECT_GE(t, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(before).count()));
  EXPECT_LE(t, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(after).count()));
}

// The message depends on how short the room is. Logon at 23 bytes and logout at 20 bytes fail with
// E107, while market data request at 31 and logout at 279 fail with E100. The count of zeros
// afterwards shows none of these calls wrote a byte.
TEST(VeltaClientMessages, RoomChecksWriteNothing) {
  alignas(8) std::array<char, 300> buf{};
  EXPECT_EQ(ErrorOf([&] { SbeCoder::encodeLogon(buf.data(), 23, 1); }), "buffer too short for flyweight [E107]");
  EXPECT_EQ(ErrorOf([&] { SbeCoder::encodeMarketDataRequest(buf.data(), 31, 1, 1, 2); }),
            "buffer too short [E100]");
  EXPECT_EQ(ErrorOf([&] { SbeCoder::encodeLogout(buf.data(), 279, 1); }), "buffer too short [E100]");
  EXPECT_EQ(ErrorOf([&] { SbeCoder::encodeLogout(buf.data(), 20, 1); }), "buffer too short for flyweight [E107]");
  EXPECT_EQ(ErrorOf([&] { SbeCoder::encodePacketHeader(buf.data(), 15, 1, 0); }),
            "buffer too short for flyweight [E107]");
  EXPECT_EQ(std::count(buf.begin(), buf.end(), '\0'), 300);
  // With exactly 16 bytes, the header is encoded in place, and the returned reference points at
  // the start of the buffer.
  auto& header = SbeCoder::encodePacketHeader(buf.data(), 16, 5, 0x8);
  EXPECT_EQ(reinterpret_cast<char*>(&header), buf.data());
  EXPECT_EQ(header.msg_seq_num, 5u);
  EXPECT_EQ(header.msg_size, 16u);
  EXPECT_EQ(header.msg_flags, 0x8u);
}

// For each packet, the text from the encode result must equal the text from decoding its bytes. It
// must also match a fixed form built from the header's fields and equal the stream output.
TEST(VeltaClientMessages, RoundTripTextEqualsDecodedText) {
  alignas(8) std::array<char, 280> buf{};
  struct Case {
    std::size_t size;
    std::function<SbeCoder::SbeResult()> encode;
    std::string object;
  } cases[] = {
      {24, [&] { return SbeCoder::encodeLogon(buf.data(), 24, 1); },
       R"({"blockLength": 0, "templateId": 1000, "schemaId": 19780, "version": 8}, )"
       R"({"Name": "Logon", "sbeTemplateId": 1000})"},
      {32, [&] { return SbeCoder::encodeMarketDataRequest(buf.data(), 32, 2, 10, 4294967295u); },
       R"({"blockLength": 8, "templateId": 1002, "schemaId": 19780, "version": 8}, )"
       R"({"Name": "MarketDataRequest", "sbeTemplateId": 1002, "ApplBegSeqNum": 10, "ApplEndSeqNum": 4294967295})"},
      {280, [&] { return SbeCoder::encodeLogout(buf.data(), 280, 3); },
       R"({"blockLength": 256, "templateId": 1001, "schemaId": 19780, "version": 8}, )"
       R"({"Name": "Logout", "sbeTemplateId": 1001, "Text": ""})"},
  };
  for (auto& c : cases) {
    // All cases share one buffer, so each decode reads the bytes its own encode has just written.
    const auto sent = c.encode();
    const std::string text = Text(sent);
    EXPECT_EQ(text, DecodedText(buf.data(), c.size));
    const auto& h = std::get<0>(sent);
    // MsgFlags prints as "0x0" because these encoders set no flags.
    EXPECT_EQ(text, "{\"MsgSeqNum\": " + std::to_string(h.msg_seq_num) + ", \"MsgSize\": " +
                        std::to_string(c.size) + ", \"MsgFlags\": \"0x0\", \"SendingTime\": " +
                        std::to_string(h.sending_time) + "}, " + c.object);
    std::ostringstream stream;
    stream << sent;
    EXPECT_EQ(stream.str(), text);
  }
}

// The flyweight in the result works on the buffer itself. Setting applEndSeqNum through it changes
// the bytes that decode then reads, and its position of 32 is the end of the packet.
TEST(VeltaClientMessages, EncodedFlyweightsWriteInPlace) {
  alignas(8) std::array<char, 32> buf{};
  auto sent = SbeCoder::encodeMarketDataRequest(buf.data(), buf.size(), 1, 5, 6);
  auto& request = std::get<quarn_pandrel_velta::MarketDataRequest>(std::get<2>(sent));
  EXPECT_EQ(request.sbePosition(), 32u);
  request.applEndSeqNum(600);
  const auto decoded = SbeCoder::decode(buf.data(), buf.size());
  const auto& msg = std::get<2>(std::get<quarn_pandrel_velta::SnapshotPacket>(decoded).packet_);
  EXPECT_EQ(std::get<quarn_pandrel_velta::MarketDataRequest>(msg).applEndSeqNum(), 600u);
}

}  // namespace
