#pragma once
// Inflates one whole gzip stream with zlib, for checking compressed outputs.

#include <string>

namespace testsupport {

struct Gunzipped {
  std::string bytes;
  bool complete = false;  // the stream ended with its trailer and nothing followed
};

Gunzipped Gunzip(const std::string& compressed);

}  // namespace testsupport
