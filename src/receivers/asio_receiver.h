#pragma once
// Receives the datagrams of one multicast connection and hands each, in place
// and unchanged, to its message handlers. All receivers of a sensor share one
// event loop run by the sensor's single network thread, so every completion and
// every handler call happens on that thread, one at a time.
//
// One receive is kept outstanding. When it completes, the datagrams that
// queued up behind it are taken in batches, several per system call, so a
// burst costs a few calls rather than one per datagram. After such a turn the
// handlers are told to flush, then the receive is re-armed.
//
// Every datagram is counted in the sensor's counter as it leaves the socket,
// before any handler sees it: the statistics show the feed's own pace and
// total whatever a handler then does with it (a decoder held up, a full ring
// or dump block). A timer on the same event loop calls each handler's OnTimer
// every kTimerPeriod, so output held back for more (a dump block) still
// reaches its file while the connection is quiet.

#include <array>
#include <boost/asio/io_service.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "log/lock_logger.h"
#include "message_handlers/imessage_handler.h"

class MessageCounter;

class AsioReceiver {
 public:
  using MessageHandlers = std::vector<boost::shared_ptr<IMessageHandler>>;

  // Size of the receive-time preamble put in front of each datagram in dump
  // mode: a signed 64-bit count of monotonic microseconds, host byte order.
  static constexpr std::size_t kPreambleSize = sizeof(int64_t);
  // The largest datagram one receive takes.
  static constexpr std::size_t kMaxDatagramSize = 65535;
  // Datagrams taken per system call behind a completed receive, and calls per
  // turn before the other connections on the event loop get theirs.
  static constexpr std::size_t kBatchSize = 32;
  static constexpr std::size_t kBatchesPerTurn = 4;
  // How often the handlers' OnTimer runs. Half the time a dump block may be
  // held, so a datagram is handed on within one and a half of those.
  static constexpr std::chrono::milliseconds kTimerPeriod{500};

  // Opens the socket (family of `bind_address`), allows address reuse, binds
  // `bind_address`:`multicast_port` and joins `multicast_address` on the
  // interface `listen_address`: any-source when `src_multicast_address` is
  // 0.0.0.0, else source-specific from that source. Then arms the first
  // receive and the timer, which complete once the event loop runs. Set-up failures throw
  // boost::system::system_error ("set_option: ...", "bind: ...").
  AsioReceiver(boost::asio::io_service& io_service, const boost::asio::ip::address& listen_address,
               const boost::asio::ip::address& bind_address,
               const boost::asio::ip::address& src_multicast_address,
               const boost::asio::ip::address& multicast_address, int multicast_port, bool is_mcs_preamble,
               Log::Logger& logger);
  AsioReceiver(const AsioReceiver&) = delete;
  AsioReceiver& operator=(const AsioReceiver&) = delete;
  // Closes the socket, which leaves the group; the pending receive is abandoned.
  ~AsioReceiver();

  void AddMessageHandler(boost::shared_ptr<IMessageHandler> p);
  // Where every datagram received is counted (none when not set). Before the
  // event loop runs.
  void SetCounter(std::shared_ptr<MessageCounter> counter);
  // Closes every handler (IMessageHandler::Close). Only once the event loop
  // no longer runs this receiver's completions.
  void CloseHandlers();
  // SO_RCVBUF; the system may adjust or cap it. A refusal throws "set_option".
  void SetReceiveBufSize(int size);
  // The port the socket is bound to (useful when it was given as 0).
  uint16_t LocalPort() const;

  void HandleReceiveFrom(const boost::system::error_code& error, size_t bytes_recvd);

 private:
  class BatchArea;

  void StartReceive();
  void StartTimer();
  void HandleTimer(const boost::system::error_code& error);
  // Takes what waits on the socket behind the completed receive, without
  // blocking, and hands it on; at most kBatchesPerTurn batches.
  void ReceiveWaiting();
  // Hands one datagram, which starts kPreambleSize bytes into `slot`, to every
  // handler; with preambles `now` is written in front of it.
  void Deliver(char* slot, size_t size, int64_t now);
  void ReportFailure(const boost::system::error_code& error);
  void JoinGroup(const boost::asio::ip::address& listen_address,
                 const boost::asio::ip::address& src_multicast_address,
                 const boost::asio::ip::address& multicast_address);

  MessageHandlers handlers_;
  std::shared_ptr<MessageCounter> counter_;
  boost::asio::ip::udp::socket socket_;
  boost::asio::steady_timer timer_;
  boost::asio::ip::udp::endpoint sender_endpoint_;
  // Preamble space, then the datagram area: the receive time is written in
  // front of a datagram without moving it.
  alignas(8) std::array<char, kPreambleSize + kMaxDatagramSize> data_{};
  bool is_mcs_preamble_;
  Log::Logger& logger_;
  // Set after a failed receive is logged, cleared by the next good one, so a
  // run of failures is reported once rather than once per datagram.
  bool failure_logged_ = false;
  boost::asio::ip::address group_;
  int port_;
};
