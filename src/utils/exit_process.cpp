#include "utils/exit_process.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace utils {

void ExitProcess(int status) {
  try {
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
