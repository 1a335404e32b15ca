#pragma once
// Receives FAST-encoded UDP multicast feeds on an I/O service and hands every
// datagram to a streaming assembler. Each feed is one UDP socket joined to one
// group: any-source, or source-specific when a source address is given.
//
//   MulticastReceiver receiver(ioService);
//   receiver.addFeed("239.1.1.1", 16001, "0.0.0.0", "10.0.0.5");          // any source
//   receiver.addFeed("232.1.1.1", 16002, "0.0.0.0", "10.0.0.5", "10.9.9.9");  // one source
//   receiver.start(assembler);             // open, bind, join, first receives
//   receiver.setReceiveBufferSize(8 << 20);
//   std::thread t([&] { receiver.run(); });
//   ...
//   receiver.stop();                       // run() returns once the receives drained
//   t.join();
//
// The receiver's handlers run one at a time on the threads that run its I/O
// service: several receivers may share one service run by several threads, and
// each still decodes its datagrams one after the other, in order. A feed's
// next receive is armed once its datagram is decoded, so its buffer is never
// written while it is read. An exception out of the decoding (the consumer's)
// is reported and reception goes on, so one bad datagram never ends it. A
// consumer may stop any receiver, its own or another's, as one that stops
// every feed at a feed's end does. The receiver must outlive every run of its
// I/O service that may still hold its work: once its run() returned after a
// stop, none is left.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "fast/codecs/streaming_assembler.h"

namespace QuickFAST {
namespace Communication {

class MulticastReceiver {
 public:
  explicit MulticastReceiver(boost::asio::io_context& ioService);
  ~MulticastReceiver();
  MulticastReceiver(const MulticastReceiver&) = delete;
  MulticastReceiver& operator=(const MulticastReceiver&) = delete;

  // One more feed: bound to listenInterface:port, joined to multicastGroup on
  // the interface bindInterface; only datagrams from sourceAddress when it is
  // not empty. Nothing is opened before start().
  void addFeed(const std::string& multicastGroup, unsigned short port,
               const std::string& listenInterface = "0.0.0.0", const std::string& bindInterface = "0.0.0.0",
               const std::string& sourceAddress = std::string());
  std::size_t feedCount() const noexcept { return feeds_.size(); }

  // Opens, binds and joins every feed and starts receiving into a buffer of
  // bufferSize bytes per feed. Throws boost::system::system_error.
  void start(Codecs::StreamingAssembler& assembler, std::size_t bufferSize = 1600);
  // Runs the I/O service on the calling thread until the receiver is stopped
  // and its own cancelled work has drained, or the service runs out of work;
  // other receivers on the service keep theirs running.
  void run();
  // Sets the stopping state and cancels every feed's receive (errors of a
  // socket that is not open are ignored). Safe from any thread. Called from
  // outside every receiver's handler, it returns once no handler of this
  // receiver is decoding. Called from a consumer, of this receiver or of
  // another, it does not wait: the handler decoding, on whichever thread, may
  // itself be waiting for the caller's handler, so it is left to see the stop
  // once it is done with its datagram.
  void stop();
  bool stopping() const noexcept { return stopping_; }

  // SO_RCVBUF of every feed in order; a socket that is not open, or a size the
  // system refuses, throws boost::system::system_error ("set_option").
  void setReceiveBufferSize(int size);

  boost::asio::io_context& ioService() noexcept { return io_; }
  std::size_t datagramCount() const noexcept { return datagrams_; }

 private:
  struct Feed;
  class Pending;
  void arm(Feed& feed);
  void onReceive(Feed& feed, const boost::system::error_code& error, std::size_t size);
  void requestStop();
  void cancelAll();
  bool finished() const noexcept;
  void report(const std::string& text);

  boost::asio::io_context& io_;
  std::vector<std::unique_ptr<Feed>> feeds_;
  Codecs::StreamingAssembler* assembler_ = nullptr;
  // One handler of the receiver decoding at a time; a stop from outside the
  // handlers waits on it for the datagram being decoded.
  std::mutex decodeMutex_;
  // A stop's cancellations against a handler re-arming its receive. Held for
  // no more than that, never while a consumer runs, so that a consumer may
  // stop any receiver without waiting for another's.
  std::mutex armMutex_;
  std::atomic<bool> stopping_{false};
  // Receives armed whose handlers have not finished: a stopped receiver's
  // run() ends when none is left.
  std::atomic<std::size_t> pending_{0};
  std::atomic<std::size_t> datagrams_{0};
};

}  // namespace Communication
}  // namespace QuickFAST
