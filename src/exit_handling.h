#pragma once
// The process-wide stop source and the exit routine that requests stop on it.
// Both live until the process ends, so a stop request arriving while `main`
// returns still finds them.

#include <functional>
#include <stop_token>
#include <string_view>

#include "log/lock_logger.h"

// The process stop source: handed to everything `main` builds.
extern std::stop_source& gExitToken;
// Writes "Try to stop..." (WriteStopLine) and requests stop on gExitToken.
extern std::function<void()>& gExitCallback;

// The program's logger on standard output, never destroyed. Every line written
// to standard output goes under its lock, so lines from different threads
// never land inside each other.
Log::Logger& StandardOutputLogger();
// One whole line straight to standard output ("Try to stop...", "Stopped"),
// whatever logger the run uses. Once the standard streams are queued
// (Log::QueueStandardStreams) it never waits and starts a line of its own:
// when the text before it left its line open (a JSON element waiting for its
// separator), a line end comes first. Before that it is written under the
// standard-output logger's lock.
void WriteStandardOutputLine(std::string_view line);

// The stop's own lines ("Try to stop...", "Stopped"): on standard output, or
// on standard error once SendStopLinesToStandardError was called. A run whose
// standard output carries its JSON (tcp_recovery) calls it as soon as its mode
// is known, so a stop never writes inside the array.
void WriteStopLine(std::string_view line);
void SendStopLinesToStandardError();

// Installs what runs gExitCallback on a stop request. Linux: SIGTERM and SIGQUIT
// are blocked in the calling thread (so call it before any other thread exists:
// later threads inherit the mask) and a watcher thread takes them with sigwait;
// nothing runs in signal context and SIGINT keeps its default action. SIGPIPE
// and SIGXFSZ are ignored, so a write into a closed pipe or past the file-size
// limit fails like any other write. Windows: a console control handler runs
// it for every control event. False when it could not be installed (after
// writing the error line).
bool InstallStopHandling();
