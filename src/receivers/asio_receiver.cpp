#include "receivers/asio_receiver.h"

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/placeholders.hpp>
#include <boost/bind/bind.hpp>
#include <boost/chrono/system_clocks.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "message_handlers/message_counter.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#endif

namespace {

int64_t NowMicros() {
  return boost::chrono::duration_cast<boost::chrono::microseconds>(
             boost::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void ThrowLastSocketError(const char* what) {
#ifdef _WIN32
  const int code = ::WSAGetLastError();
#else
  const int code = errno;
#endif
  throw boost::system::system_error(boost::system::error_code(code, boost::system::system_category()), what);
}

template <typename Option>
void SetRawOption(boost::asio::ip::udp::socket& socket, int level, int name, const Option& value) {
  if (::setsockopt(socket.native_handle(), level, name, reinterpret_cast<const char*>(&value),
                   static_cast<socklen_t>(sizeof value)) != 0) {
    ThrowLastSocketError("set_option");
  }
}

}  // namespace

// The slots a batch is received into, each with room for the preamble in
// front. The receivers of an event loop all run on its one thread and hand a
// batch on before they return, so they share one area per thread; its pages
// are touched only where datagrams land.
class AsioReceiver::BatchArea {
 public:
  // One byte more than preamble and datagram keeps every slot 8-byte aligned.
  static constexpr std::size_t kSlotSize = kPreambleSize + kMaxDatagramSize + 1;

  static BatchArea& OfThisThread() {
    thread_local BatchArea area;
    return area;
  }

  BatchArea() : bytes_(new char[kBatchSize * kSlotSize]) {
#ifdef __linux__
    for (std::size_t i = 0; i < kBatchSize; ++i) {
      iov_[i] = {Slot(i) + kPreambleSize, kMaxDatagramSize};
      headers_[i] = {};
      headers_[i].msg_hdr.msg_iov = &iov_[i];
      headers_[i].msg_hdr.msg_iovlen = 1;
    }
#endif
  }

  char* Slot(std::size_t i) { return bytes_.get() + i * kSlotSize; }

  // Takes up to kBatchSize datagrams already waiting on `socket`, never
  // waiting for one. None is an error: would_block when nothing waited.
  std::size_t Receive(boost::asio::ip::udp::socket& socket, boost::system::error_code& error) {
#ifdef __linux__
    int count;
    do {
      count = ::recvmmsg(socket.native_handle(), headers_.data(), kBatchSize, MSG_DONTWAIT, nullptr);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
      error.assign(errno, boost::system::system_category());
      return 0;
    }
    for (int i = 0; i < count; ++i) sizes_[i] = headers_[i].msg_len;
    return static_cast<std::size_t>(count);
#else
    // The socket was put in non-blocking mode for this.
    std::size_t count = 0;
    for (; count < kBatchSize; ++count) {
      sizes_[count] = socket.receive(boost::asio::buffer(Slot(count) + kPreambleSize, kMaxDatagramSize), 0, error);
      if (error) break;
    }
    if (count > 0) error.clear();  // a failure behind some datagrams shows on the next call
    return count;
#endif
  }

  std::size_t Size(std::size_t i) const { return sizes_[i]; }

 private:
  std::unique_ptr<char[]> bytes_;  // not value-initialised: untouched pages stay unmapped
  std::array<std::size_t, kBatchSize> sizes_{};
#ifdef __linux__
  std::array<iovec, kBatchSize> iov_;
  std::array<mmsghdr, kBatchSize> headers_;
#endif
};

AsioReceiver::AsioReceiver(boost::asio::io_service& io_service, const boost::asio::ip::address& listen_address,
                           const boost::asio::ip::address& bind_address,
                           const boost::asio::ip::address& src_multicast_address,
                           const boost::asio::ip::address& multicast_address, int multicast_port,
                           bool is_mcs_preamble, Log::Logger& logger)
    : socket_(io_service),
      timer_(io_service),
      is_mcs_preamble_(is_mcs_preamble),
      logger_(logger),
      group_(multicast_address),
      port_(multicast_port) {
  const boost::asio::ip::udp::endpoint listen_endpoint(bind_address, static_cast<unsigned short>(multicast_port));
  socket_.open(listen_endpoint.protocol());
  socket_.set_option(boost::asio::ip::udp::socket::reuse_address(true));
#if defined(__linux__) && defined(IP_MULTICAST_ALL)
  // Linux otherwise delivers to a socket bound to a wildcard address every
  // group joined by any socket of the host on that port, so two groups sharing
  // a port would mix into each other's files.
  if (listen_endpoint.protocol() == boost::asio::ip::udp::v4()) {
    SetRawOption(socket_, IPPROTO_IP, IP_MULTICAST_ALL, int{0});
  }
#endif
  socket_.bind(listen_endpoint);
#ifndef __linux__
  socket_.non_blocking(true);  // batches are taken with plain receives
#endif
  JoinGroup(listen_address, src_multicast_address, multicast_address);
  std::memset(data_.data(), 0, kPreambleSize);
  StartReceive();
  StartTimer();
}

AsioReceiver::~AsioReceiver() {
  boost::system::error_code ignored;
  socket_.close(ignored);
  timer_.cancel();
}

void AsioReceiver::JoinGroup(const boost::asio::ip::address& listen_address,
                             const boost::asio::ip::address& src_multicast_address,
                             const boost::asio::ip::address& multicast_address) {
  // The groups are IPv4 and so are the joins, also on a socket bound to an
  // IPv6 address (whose family Asio's join option would follow, asking the
  // IPv6 layer to join an IPv4 group).
  if (src_multicast_address == boost::asio::ip::address_v4::any()) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(multicast_address.to_v4().to_uint());
    request.imr_interface.s_addr = htonl(listen_address.to_v4().to_uint());
    SetRawOption(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, request);
    return;
  }
  // Source-specific membership has no Asio option of its own. A refusal is an
  // error like a refused any-source join: otherwise the socket would quietly
  // receive whatever reaches the port.
  ip_mreq_source request{};
  request.imr_multiaddr.s_addr = htonl(multicast_address.to_v4().to_uint());
  request.imr_interface.s_addr = htonl(listen_address.to_v4().to_uint());
  request.imr_sourceaddr.s_addr = htonl(src_multicast_address.to_v4().to_uint());
  SetRawOption(socket_, IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, request);
}

void AsioReceiver::AddMessageHandler(boost::shared_ptr<IMessageHandler> p) { handlers_.push_back(std::move(p)); }

void AsioReceiver::SetCounter(std::shared_ptr<MessageCounter> counter) { counter_ = std::move(counter); }

void AsioReceiver::CloseHandlers() {
  for (const auto& handler : handlers_) {
    if (handler) handler->Close();
  }
}

void AsioReceiver::SetReceiveBufSize(int size) {
  socket_.set_option(boost::asio::socket_base::receive_buffer_size(size));
}

uint16_t AsioReceiver::LocalPort() const { return socket_.local_endpoint().port(); }

void AsioReceiver::StartReceive() {
  socket_.async_receive_from(boost::asio::buffer(data_.data() + kPreambleSize, kMaxDatagramSize), sender_endpoint_,
                             boost::bind(&AsioReceiver::HandleReceiveFrom, this, boost::asio::placeholders::error,
                                         boost::asio::placeholders::bytes_transferred));
}

void AsioReceiver::StartTimer() {
  timer_.expires_after(kTimerPeriod);
  timer_.async_wait([this](const boost::system::error_code& error) { HandleTimer(error); });
}

void AsioReceiver::HandleTimer(const boost::system::error_code& error) {
  if (error == boost::asio::error::operation_aborted) return;  // the receiver is going
  for (const auto& handler : handlers_) {
    if (handler) handler->OnTimer();
  }
  StartTimer();
}

void AsioReceiver::HandleReceiveFrom(const boost::system::error_code& error, size_t bytes_recvd) {
  if (error == boost::asio::error::operation_aborted) return;  // the socket is being closed
  if (error) {
    if (!socket_.is_open()) return;  // nothing left to receive on
    // A failed receive must not end this connection's reception: report it
    // and keep receiving.
    ReportFailure(error);
    StartReceive();
    return;
  }
  failure_logged_ = false;
  if (counter_) counter_->AddPackets(1);
  Deliver(data_.data(), bytes_recvd, is_mcs_preamble_ ? NowMicros() : 0);
  ReceiveWaiting();
  for (const auto& handler : handlers_) {
    if (handler) handler->Flush();
  }
  // Receives at once when more is waiting; the completion then queues behind
  // the other connections' ones, so a busy connection does not starve them.
  StartReceive();
}

void AsioReceiver::ReceiveWaiting() {
  BatchArea& area = BatchArea::OfThisThread();
  for (std::size_t batch = 0; batch < kBatchesPerTurn; ++batch) {
    boost::system::error_code error;
    const std::size_t count = area.Receive(socket_, error);
    if (error) {
      if (error != boost::asio::error::would_block && error != boost::asio::error::try_again) ReportFailure(error);
      return;
    }
    if (counter_ && count != 0) counter_->AddPackets(count);
    // One time for the batch: the moment its datagrams left the socket.
    const int64_t now = is_mcs_preamble_ ? NowMicros() : 0;
    for (std::size_t i = 0; i < count; ++i) Deliver(area.Slot(i), area.Size(i), now);
    if (count < kBatchSize) return;  // the socket is empty
  }
}

void AsioReceiver::Deliver(char* slot, size_t size, int64_t now) {
  const char* block = slot + kPreambleSize;
  if (is_mcs_preamble_) {
    std::memcpy(slot, &now, kPreambleSize);
    block = slot;
    size += kPreambleSize;
  }
  for (const auto& handler : handlers_) {
    if (handler) handler->OnMessage(block, size);
  }
}

void AsioReceiver::ReportFailure(const boost::system::error_code& error) {
  // Once per run of failures rather than once per datagram.
  if (failure_logged_) return;
  failure_logged_ = true;
  std::scoped_lock lock(logger_);
  logger_ << Log::Error << "AsioReceiver ERROR receive on " << group_.to_string() << ":" << port_ << ": "
          << error.message() << std::endl;
}
