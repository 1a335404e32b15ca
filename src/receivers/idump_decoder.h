#pragma once
// The decoder of one recorded file (raw dump or pcap capture), run by the
// sensor on the main thread.

class IDumpDecoder {
 public:
  // Decodes the whole file on the calling thread; returns at its end or once
  // Stop was requested. A decoding error leaves as an exception.
  virtual void Run() = 0;
  // Any thread, any number of times; before Run it makes Run decode nothing.
  // Also ends a wait for input.
  virtual void Stop() = 0;
  // False when the decode passed over something the file should not hold
  // (skipped records, a cut tail): the records around it were printed, but
  // the output is not the whole file.
  virtual bool Complete() const = 0;
  virtual ~IDumpDecoder() = default;
};
