#pragma once
// Inflates a whole gzip file (one member or several back to back, as gzip -d
// reads them) with zlib, for checking compressed outputs.

#include <string>

namespace testsupport {

struct Gunzipped {
  std::string bytes;
  bool complete = false;  // every member ended with its trailer and nothing else followed
};

Gunzipped Gunzip(const std::string& compressed);

}  // namespace testsupport
