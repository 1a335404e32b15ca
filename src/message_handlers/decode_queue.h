#pragma once
// Takes the decoding of a live connection off the network thread. The network
// thread only copies each datagram, with the time it was received, into a
// ring of the connection's own and goes back to its socket; a thread of the
// queue's own hands the datagrams, in order and with those times, to the
// decoder, and passes each end of a burst on to it as a Flush. A decoder that
// stalls (a busy core, the kernel throttling its writer) then holds up only
// its own thread: the ring rides out kRingBytes of datagrams, about 100 ms at
// 500,000 packets/s of 300 bytes.
//
// The network thread never waits: when the ring is full the datagram is not
// decoded, and each run of such datagrams is counted and reported in one
// Error line. Close decodes everything the ring holds, then closes the
// decoder, so a stopped sensor's output is complete.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "log/lock_logger.h"
#include "message_handlers/imessage_handler.h"

class DecodeQueue : public IMessageHandler {
 public:
  static constexpr std::size_t kRingBytes = std::size_t{16} << 20;

  // `name` says whose datagrams were not decoded in the Error line.
  DecodeQueue(std::unique_ptr<IMessageHandler> decoder, std::string name, Log::LockLogger<std::ostream>& logger);
  // Close().
  ~DecodeQueue() override;
  DecodeQueue(const DecodeQueue&) = delete;
  DecodeQueue& operator=(const DecodeQueue&) = delete;

  // The network thread's side: never throws, never waits.
  void OnMessage(const char* data, size_t size) override;
  void OnReceived(const char* data, size_t size, int64_t receivedNs) override;
  void Flush() override;
  // After the last OnMessage: decodes what is left, then closes the decoder.
  void Close() override;
  // Before the first datagram: the queue's thread hands datagrams to the
  // decoder, and so to its analyser, without a lock.
  void SetHeaderAnalyzer(HeaderAnalyzer&& headerAnalyzer) override;

  // Datagrams not decoded so far because the ring was full.
  uint64_t NotDecoded() const { return notDecoded_; }

 private:
  // A datagram in the ring: this header, then its bytes, then padding to the
  // next multiple of 8. A header with kWrap for a size sends the reader back
  // to the start of the ring.
  struct Record {
    int64_t receivedNs;
    uint32_t size;
    uint32_t unused;
  };
  static constexpr uint32_t kWrap = UINT32_MAX;

  void Run();
  void Wake();
  void EndNotDecodedRun();

  std::unique_ptr<IMessageHandler> decoder_;
  const std::string name_;
  Log::LockLogger<std::ostream>& logger_;
  std::unique_ptr<char[]> ring_;  // not value-initialised: pages are mapped as the ring first fills

  // Positions count bytes from the start and only grow; the ring offset is
  // the position modulo kRingBytes. `head_` is written by the network thread
  // only, `tail_` by the queue's thread only.
  std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> tail_{0};
  std::atomic<uint64_t> flushTo_{0};  // head_ at the last end of a burst
  std::atomic<bool> sleeping_{false};
  bool stop_ = false;  // under mutex_
  std::mutex mutex_;
  std::condition_variable wake_;

  uint64_t notDecoded_ = 0;  // network thread
  uint64_t runNotDecoded_ = 0;
  bool closed_ = false;
  std::thread thread_;
};
