// Every valid packet cut at every length: decoding and printing the prefix
// either succeeds or fails with one of the codec's texts, and never reads past
// the prefix (each prefix lies in a heap block of exactly its size, which the
// sanitizer run watches).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "sbe/sbe_coder.h"
#include "support/velta_fixtures.h"

namespace {

using quarn_pandrel_velta::SbeCoder;

constexpr char kE100[] = "buffer too short [E100]";
constexpr char kE107[] = "buffer too short for flyweight [E107]";
constexpr char kE108[] = "buffer too short for next group index [E108]";

std::string OutcomeOfPrefix(const std::vector<char>& bytes, std::size_t n) {
  const std::unique_ptr<char[]> exact(new char[n == 0 ? 1 : n]);
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), exact.get());
  try {
    const auto packet = SbeCoder::decode(exact.get(), n);
    utils::TextBuffer text;
    quarn_pandrel_velta::AppendPacketJson(text, packet);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "ok";
}

TEST(VeltaTruncation, WorkedExampleFailsExactlyAtEveryCut) {
  const auto bytes = velta_test::IncrementalPacketBuilder().OrderUpdate({}).Build();
  ASSERT_EQ(bytes.size(), 86u);
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    // Both headers (28) and the message header (36) need whole flyweights; the
    // body needs its whole block.
    const char* expected = n < 36 ? kE107 : kE100;
    EXPECT_EQ(OutcomeOfPrefix(bytes, n), expected) << "cut at " << n;
  }
  EXPECT_EQ(OutcomeOfPrefix(bytes, bytes.size()), "ok");
}

TEST(VeltaTruncation, EveryPrefixOfEveryFixtureFailsCleanlyOrSucceeds) {
  const std::set<std::string> allowed = {kE100, kE107, kE108, "ok"};
  for (const auto& c : velta_test::MessageCases()) {
    for (int kind = 0; kind < 2; ++kind) {
      if ((kind == 0 && !c.incremental) || (kind == 1 && !c.snapshot)) continue;
      auto builder = kind == 0 ? velta_test::IncrementalPacketBuilder() : velta_test::SnapshotPacketBuilder();
      c.write(builder);
      const auto bytes = builder.Build();
      ASSERT_EQ(OutcomeOfPrefix(bytes, bytes.size()), "ok") << c.name;
      for (std::size_t n = 0; n < bytes.size(); ++n) {
        const std::string outcome = OutcomeOfPrefix(bytes, n);
        EXPECT_TRUE(allowed.count(outcome)) << c.name << " cut at " << n << ": " << outcome;
        // An incremental packet states its size, so every cut runs short.
        if (kind == 0) {
          EXPECT_NE(outcome, "ok") << c.name << " cut at " << n;
        }
        if (n < 24) {
          EXPECT_EQ(outcome, kE107) << c.name << " cut at " << n;
        }
      }
    }
  }
}

}  // namespace
