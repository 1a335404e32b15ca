#pragma once
// What a multicast receiver does with each datagram it receives: decode it to
// JSON or record it raw. The receiver owns its handler; the handler owns the
// analyser it is given (when it keeps one at all).

#include <cstddef>
#include <memory>

#include "receivers/sbe/isbe_header_analyzer.h"

class IMessageHandler {
 public:
  using HeaderAnalyzer = std::unique_ptr<receivers::ISBEHeaderAnalyzer>;

  // One datagram, valid only during the call. Nothing may leave it: the
  // receiver does not catch.
  virtual void OnMessage(const char* data, size_t size) = 0;
  // The same datagram, received at `receivedNs` (nanoseconds since the
  // epoch): for a handler whose datagrams were received earlier on another
  // thread. A handler that prints no receive time ignores it.
  virtual void OnReceived(const char* data, size_t size, int64_t receivedNs) {
    (void)receivedNs;
    OnMessage(data, size);
  }
  // The receiver has handed over what was waiting on its socket and goes back
  // to waiting: output held back for a burst goes out now. Nothing may leave
  // it either.
  virtual void Flush() {}
  // Called on the network thread every AsioReceiver::kTimerPeriod, whether
  // datagrams arrive or not: output held back to gather more goes on once it
  // has waited long enough, so a quiet connection's output still reaches its
  // file. Nothing may leave it either.
  virtual void OnTimer() {}
  // The sensor stops and the receiver will not call again: everything held
  // is written out and the output closed before this returns, so a stopped
  // sensor's files are complete. Nothing may leave it either.
  virtual void Close() {}
  // A handler that keeps the analyser takes it over; the default leaves the
  // caller's pointer untouched, so the caller still owns (and destroys) it.
  virtual void SetHeaderAnalyzer(HeaderAnalyzer&& headerAnalyzer) { (void)headerAnalyzer; }
  virtual ~IMessageHandler() = default;
};
