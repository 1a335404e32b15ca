// The accepted sequence numbers of a gap hunter: exact membership, and one
// run per gap whatever the number of messages.

#include "message_handlers/seq_num_runs.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(SeqNumRuns, MembershipAcrossRunsAndResets) {
  SeqNumRuns runs;
  EXPECT_FALSE(runs.Contains(0));
  for (uint64_t n : {0u, 1u, 2u, 5u, 7u, 8u}) runs.Add(n);
  runs.Add(UINT64_MAX - 1);
  EXPECT_EQ(runs.Runs(), 4u);
  struct Case {
    uint64_t seqNum;
    bool held;
  } cases[] = {{0, true},  {2, true},  {3, false}, {4, false}, {5, true}, {6, false},
               {7, true},  {8, true},  {9, false}, {UINT64_MAX - 2, false},
               {UINT64_MAX - 1, true}, {UINT64_MAX, false}};
  for (const auto& c : cases) EXPECT_EQ(runs.Contains(c.seqNum), c.held) << c.seqNum;
  runs.Clear();
  EXPECT_FALSE(runs.Contains(5));
  EXPECT_EQ(runs.Runs(), 0u);
}

// A long feed without gaps keeps one run, not one entry per message.
TEST(SeqNumRuns, ConsecutiveNumbersShareOneRun) {
  SeqNumRuns runs;
  for (uint64_t n = 1; n <= 1'000'000; ++n) runs.Add(n);
  runs.Add(1'000'010);
  EXPECT_EQ(runs.Runs(), 2u);
  EXPECT_TRUE(runs.Contains(500'000));
  EXPECT_FALSE(runs.Contains(1'000'005));
}

}  // namespace
