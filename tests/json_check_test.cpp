/*
 * Checks testsupport::IsValidJson against a table of texts, each paired with whether the JSON
 * grammar admits it: numbers, string escapes, trailing commas, bare keys, leading zeros and
 * trailing content all have cases.
 */
#include "support/json_check.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonCheck, AcceptsAndRefusesByTheGrammar) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"[]", true},
      {"{}", true},
      {" [1, -2, 0, 3.5, 1e9, -0.1E-3, true, false, null] ", true},
      {R"({"a": {"b": ["x\"y\\z\u00e9\n"]}})", true},
      {"", false},
      {"[", false},
      {"[1,]", false},
      {"{\"a\": 1,}", false},
      {"{\"a\" 1}", false},
      {"{a: 1}", false},
      {"[022]", false},
      {"[1.]", false},
      {"[.5]", false},
      {"[+1]", false},
      {"[\"a\x01\"]", false},
      {"[\"\\x\"]", false},
      {"[\"\\u12g4\"]", false},
      {"[nan]", false},
      {"[1] [2]", false},
      {"{}, {}", false},
  };
  for (const auto& c : cases) {
    // Streaming c.text names the failing case in the message.
    EXPECT_EQ(testsupport::IsValidJson(c.text), c.valid) << c.text;
  }
}

}  // namespace
