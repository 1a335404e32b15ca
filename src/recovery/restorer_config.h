#pragma once
// Settings of the periodic recovery worker. A fresh record is all zeros; the
// command line fills it in `decode` and `dump` runs only.

#include <cstdint>

namespace recovery {

struct RestorerConfig {
  int64_t period = 0;           // request a range each time the sequence numbers advanced this much
  int64_t count = 0;            // messages per request
  int64_t offset = 0;           // how far behind the newest sequence number a range ends
  int64_t repeat = 0;           // requests after which the worker completes
  bool recovery_check = false;  // compare re-sent messages with the incremental output file
};

}  // namespace recovery
