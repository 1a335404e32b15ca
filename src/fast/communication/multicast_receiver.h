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
// All handlers run on the thread(s) that call run(). A datagram is decoded
// while the next receive already waits in another buffer; an exception out of
// the decoding (the consumer's) is reported by run(), which runs the service
// again, so one bad datagram never ends reception. The receiver must outlive
// the run of its I/O service.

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

  // Opens, binds and joins every feed and starts receiving into bufferCount
  // buffers (at least two) of bufferSize bytes per feed. Throws
  // boost::system::system_error.
  void start(Codecs::StreamingAssembler& assembler, std::size_t bufferSize = 1600, std::size_t bufferCount = 2);
  // Runs the I/O service on the calling thread until the receiver is stopped
  // or the service runs out of work.
  void run();
  // Sets the stopping state and cancels every feed's receive (errors of a
  // socket that is not open are ignored). Safe from another thread.
  void stop();
  bool stopping() const noexcept { return stopping_; }

  // SO_RCVBUF of every feed in order; a socket that is not open, or a size the
  // system refuses, throws boost::system::system_error ("set_option").
  void setReceiveBufferSize(int size);

  boost::asio::io_context& ioService() noexcept { return io_; }
  std::size_t datagramCount() const noexcept { return datagrams_; }

 private:
  struct Feed;
  void arm(Feed& feed);
  void onReceive(Feed& feed, std::size_t index, const boost::system::error_code& error, std::size_t size);
  void report(const std::string& text);

  boost::asio::io_context& io_;
  std::vector<std::unique_ptr<Feed>> feeds_;
  Codecs::StreamingAssembler* assembler_ = nullptr;
  std::mutex armMutex_;  // stop() against a handler re-arming its receive
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> datagrams_{0};
};

}  // namespace Communication
}  // namespace QuickFAST
