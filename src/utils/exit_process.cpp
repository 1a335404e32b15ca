#include "utils/exit_process.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "log/queued_streams.h"

namespace utils {

void ExitProcess(int status) {
  try {
    // The lines queued for standard output, error and the log file (the
    // caller's Error line among them) are written first, as far as the
    // streams take them in bounded time.
    Log::FinishQueues();
    std::cout.flush();
    std::clog.flush();
    std::cerr.flush();
  } catch (...) {
    // A stream that throws on flush must not stop the process from ending.
  }
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace utils
