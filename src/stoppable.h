#pragma once
// Base of long-running objects: a cooperative stop source shared with whoever
// handed it down, so one request stops the whole tree of objects.

#include <exception>
#include <stop_token>

class Stoppable {
 public:
  Stoppable() = default;
  // From now on this object shares `source`'s stop state; its own is released.
  void SetStopToken(const std::stop_source& source) { stop_token_ = source; }

 protected:
  std::stop_source stop_token_;
};

// Thrown where a stop request ends a wait before the run could start (a
// configuration file that is a FIFO nobody writes): not an error, the run ends
// as on any stop.
class StopRequested : public std::exception {
 public:
  const char* what() const noexcept override { return "stop requested"; }
};
