#pragma once
// Clocks and the log-file naming rule.

#include <cstdint>
#include <string>

namespace utils {

// Wall-clock time in nanoseconds since the Unix epoch.
int64_t timestamp_ns();
// Monotonic time in microseconds (for intervals, not for dates).
int64_t timestamp_mcs();
// end - start; negative when the end is earlier.
int64_t calcTimeDiffNs(uint64_t start_tm_ns, uint64_t end_tm_ns);
// Local time to the second, "%Y-%m-%dT%H%M%S" (17 characters).
std::string CurrentDatetime();

// The log-file name with the creation time "_" + CurrentDatetime() inserted
// before the extension of the last path component, or followed by ".log" when
// that component has none: "sensor.log" -> "sensor_<time>.log",
// "logs/run.1/sensor" -> "logs/run.1/sensor_<time>.log".
std::string MakeLogFileName(const std::string& name);
// The same rule with a given time text.
std::string MakeLogFileName(const std::string& name, const std::string& datetime);

}  // namespace utils
