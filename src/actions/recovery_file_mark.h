#pragma once
// Where a recovery file ends, followed from request to request, so that the
// check of one request reads only what that request wrote: a reset feed
// numbers its packets from 1 again, and overlapping ranges re-send numbers
// that earlier requests already wrote, so a number alone does not tell which
// copy belongs to a request.

#include <cstdint>
#include <string>

namespace Actions {

// A place in a recovery file: a byte offset and the line (from 1) it lies on,
// so that a check reading from the offset names lines as the whole file does.
struct RecoveryFilePlace {
  uint64_t offset = 0;
  uint64_t line = 1;
};

class RecoveryFileMark {
 public:
  // Moves the mark to the file's present end, counting the line ends on the
  // way, and returns it. Over a run every byte is read once. A file that
  // cannot be read, or is shorter than the mark, leaves the mark where it is.
  RecoveryFilePlace Advance(const std::string& path);
  const RecoveryFilePlace& place() const { return place_; }

 private:
  RecoveryFilePlace place_;
};

}  // namespace Actions
