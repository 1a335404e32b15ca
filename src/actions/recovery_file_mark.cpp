/*
 * Follows a recovery file's end from call to call: each Advance reads only the bytes past the
 * stored offset and adds their line ends to the line.
 */
#include "actions/recovery_file_mark.h"

#include <algorithm>
#include <array>
#include <fstream>

namespace Actions {

RecoveryFilePlace RecoveryFileMark::Advance(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open() || !in.seekg(static_cast<std::streamoff>(place_.offset))) return place_;
  std::array<char, 64 * 1024> chunk;
  for (;;) {
    in.read(chunk.data(), chunk.size());
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    place_.offset += static_cast<uint64_t>(got);
    // A line split between two chunks is counted once, by its '\n'.
    place_.line += static_cast<uint64_t>(std::count(chunk.data(), chunk.data() + got, '\n'));
  }
  return place_;
}

}  // namespace Actions
