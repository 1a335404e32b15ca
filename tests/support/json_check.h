#pragma once
// A small strict JSON checker for tests: the grammar of RFC 8259 (one value,
// no trailing commas, only the standard escapes, numbers without leading zeros,
// no control characters inside strings). Bytes of 0x80 and above inside
// strings are accepted as they are.

#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

// Nothing when `text` is exactly one JSON value (with optional white space
// around it); else what is wrong and at which byte offset.
std::optional<std::string> JsonError(std::string_view text);

inline bool IsValidJson(std::string_view text) { return !JsonError(text).has_value(); }

}  // namespace testsupport
