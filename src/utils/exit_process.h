#pragma once
// Ending the whole process from a worker thread after a fatal error. std::exit
// would run static destructors while other threads still use those objects;
// this writes out the queued log lines and flushes the standard streams, then
// ends the process at once.
// Callers flush their own streams (log files, output writers) first.

namespace utils {

[[noreturn]] void ExitProcess(int status);

}  // namespace utils
