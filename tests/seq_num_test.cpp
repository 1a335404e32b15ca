/*
 * Checks that utils::ParseSeqNum takes every decimal text from 0 to 4294967295, leading zeros
 * included, and throws std::invalid_argument quoting any other text.
 */
#include "utils/seq_num.h"

#include <gtest/gtest.h>

namespace {

TEST(SeqNum, TakesEveryUnsigned32BitNumber) {
  EXPECT_EQ(utils::ParseSeqNum("0"), 0u);
  EXPECT_EQ(utils::ParseSeqNum("100"), 100u);
  EXPECT_EQ(utils::ParseSeqNum("2147483648"), 2147483648u);
  EXPECT_EQ(utils::ParseSeqNum("4294967295"), 4294967295u);
  EXPECT_EQ(utils::ParseSeqNum("007"), 7u);
}

TEST(SeqNum, RefusesAnythingElseNamingTheText) {
  // Signs, spaces, hex, exponents and values past 4294967295 are all refused.
  for (const char* bad : {"", "12abc", "-5", "+5", " 5", "5 ", "4294967296", "99999999999999999999", "0x10", "1e3"}) {
    try {
      utils::ParseSeqNum(bad);
      ADD_FAILURE() << "accepted \"" << bad << "\"";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Bad sequence number \"") + bad + "\": expected a whole number from 0 to 4294967295.");
    }
  }
}

}  // namespace
