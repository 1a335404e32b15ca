/*
 * Builds one incremental packet holding a single order update, decodes it with SbeCoder and checks
 * that streaming it gives one line of four JSON objects: packet header, incremental header,
 * message header, then the named message.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sbe/sbe_coder.h"
#include "support/velta_packet_builder.h"

namespace {

using quarn_pandrel_velta::SbeCoder;

TEST(VeltaWorkedExample, OrderUpdatePacketPrintsAsOneLine) {
  const std::vector<char> bytes = velta_test::PacketBuilder::Incremental(101, 977, 950, 64)
                                      .OrderUpdate({.entryId = 42,
                                                    .price = 125,
                                                    .size = 3,
                                                    .flags = (1u << 0) | (1u << 12),
                                                    .flags2 = 0,
                                                    .securityId = 77,
                                                    .rptSeq = 5,
                                                    .action = 0,
                                                    .entryType = '0'})
                                      .Build();
  // 86 is the 36 bytes up to the end of the message header plus the body's blockLength of 50
  // printed below; it also appears as MsgSize.
  ASSERT_EQ(bytes.size(), 86u);
  const auto packet = SbeCoder::decode(bytes.data(), bytes.size());
  std::ostringstream text;
  text << packet;
  // Flag bits 0 and 12 print as "day" and "endOfTransaction", flags2 0 as an empty list, action 0
  // as "New" and entry type '0' as "Bid".
  EXPECT_EQ(text.str(),
            "{\"MsgSeqNum\": 101, \"MsgSize\": 86, \"MsgFlags\": \"0x8\", \"SendingTime\": 977}, "
            "{\"TransactTime\": 950, \"ExchangeTradingSessionID\": 64}, "
            "{\"blockLength\": 50, \"templateId\": 15, \"schemaId\": 19780, \"version\": 8}, "
            "{\"Name\": \"OrderUpdate\", \"sbeTemplateId\": 15, \"MDEntryID\": 42, "
            "\"MDEntryPx\": {\"mantissa\": 125}, \"MDEntrySize\": 3, "
            "\"MDFlags\": [\"day\",\"endOfTransaction\"], \"MDFlags2\": [], \"SecurityID\": 77, "
            "\"RptSeq\": 5, \"MDUpdateAction\": \"New\", \"MDEntryType\": \"Bid\"}");
  // std::get throws std::bad_variant_access unless the variant holds an IncrementalPacket.
  EXPECT_EQ(std::get<quarn_pandrel_velta::IncrementalPacket>(packet).GetHeader().msg_seq_num, 101u);
}

}  // namespace
