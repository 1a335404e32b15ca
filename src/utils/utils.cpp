/*
 * Reads the system and steady clocks and builds log-file names by putting a local-time stamp into
 * a path's last component. The one-argument MakeLogFileName takes its stamp from CurrentDatetime,
 * and the two-argument form does the placing.
 */
#include "utils/utils.h"

#include <chrono>
#include <ctime>

namespace utils {

int64_t timestamp_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Whole nanoseconds are divided by 1000, truncating, so 1999 ns gives 1 microsecond.
int64_t timestamp_mcs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         1000;
}

int64_t calcTimeDiffNs(uint64_t start_tm_ns, uint64_t end_tm_ns) {
  // The unsigned subtraction wraps and the cast brings it back as a signed difference: start 10,
  // end 4 gives 2^64 - 6, which becomes -6.
  return static_cast<int64_t>(end_tm_ns - start_tm_ns);
}

std::string CurrentDatetime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[32];
  // strftime returns the characters written without the terminator, or 0 when they do not fit in
  // 32 bytes, so the string takes exactly n of them.
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H%M%S", &local);
  return std::string(text, n);
}

std::string MakeLogFileName(const std::string& name) { return MakeLogFileName(name, CurrentDatetime()); }

std::string MakeLogFileName(const std::string& name, const std::string& datetime) {
  const std::string suffix = "_" + datetime;
  // Only the file's own name may hold the extension: a dot in a directory
  // ("logs/run.1/sensor", "./sensor") must not receive the time.
#ifdef _WIN32
  const std::size_t slash = name.find_last_of("/\\");
#else
  const std::size_t slash = name.find_last_of('/');
#endif
  // For "logs/run.1/sensor" the slash is at 10, so start is 11 and the dot at 8 lies before it:
  // the suffix and ".log" are appended. For "sensor.log" start is 0 and the dot at 6, so the
  // suffix goes in at 6.
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot >= start) {
    std::string result = name;
    result.insert(dot, suffix);
    return result;
  }
  return name + suffix + ".log";
}

}  // namespace utils
