#pragma once
// A file whose write failed (a full disk, the file-size limit) may hold the
// start of an item that did not fit behind the last one written whole: a JSON
// line, a gzip block, a log line. Cutting it back to what was written whole
// leaves a file that reads up to there instead of one that ends inside an item.

#include <cstdint>
#include <filesystem>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace utils {

// Cuts `file` back to its first `wholeBytes` bytes; false when it could not.
inline bool CutBack(const std::filesystem::path& file, std::uint64_t wholeBytes) {
  std::error_code ec;
  std::filesystem::resize_file(file, wholeBytes, ec);
  return !ec;
}

// The same through a descriptor of the file, which still names it when its
// path has been moved or taken by another file meanwhile.
inline bool CutBack(int fd, std::uint64_t wholeBytes) {
#ifdef _WIN32
  return ::_chsize_s(fd, static_cast<__int64>(wholeBytes)) == 0;
#else
  return ::ftruncate(fd, static_cast<off_t>(wholeBytes)) == 0;
#endif
}

}  // namespace utils
