#pragma once
// Opening a file the program writes (the log file, a recorded file's decoded
// output) when the name may be a FIFO: a plain open would wait for a reader
// with no way to stop it.

#include <stop_token>
#include <string>

namespace utils {

// Opens `name` for writing, creating it or emptying it, and returns the
// descriptor in blocking mode (a description of its own, close-on-exec), or
// -1 with errno set. A FIFO with no reader yet is tried again every 100 ms,
// so a reader that comes later is served; a stop requested on `stop`
// meanwhile throws StopRequested.
int OpenForWriting(const std::string& name, std::stop_token stop);

// Whether `name` names something other than a regular file that writing may
// wait for (a FIFO, a device), following links. False for a name that does
// not exist yet.
bool IsSpecialFile(const std::string& name);

}  // namespace utils
