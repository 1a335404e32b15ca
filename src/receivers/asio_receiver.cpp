#include "receivers/asio_receiver.h"

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/placeholders.hpp>
#include <boost/bind/bind.hpp>
#include <boost/chrono/system_clocks.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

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

AsioReceiver::AsioReceiver(boost::asio::io_service& io_service, const boost::asio::ip::address& listen_address,
                           const boost::asio::ip::address& bind_address,
                           const boost::asio::ip::address& src_multicast_address,
                           const boost::asio::ip::address& multicast_address, int multicast_port,
                           bool is_mcs_preamble, Log::Logger& logger)
    : socket_(io_service),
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
  JoinGroup(listen_address, src_multicast_address, multicast_address);
  std::memset(data_.data(), 0, kPreambleSize);
  StartReceive();
}

AsioReceiver::~AsioReceiver() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void AsioReceiver::JoinGroup(const boost::asio::ip::address& listen_address,
                             const boost::asio::ip::address& src_multicast_address,
                             const boost::asio::ip::address& multicast_address) {
  if (src_multicast_address == boost::asio::ip::address_v4::any()) {
    socket_.set_option(boost::asio::ip::multicast::join_group(multicast_address.to_v4(), listen_address.to_v4()));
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

void AsioReceiver::SetReceiveBufSize(int size) {
  socket_.set_option(boost::asio::socket_base::receive_buffer_size(size));
}

uint16_t AsioReceiver::LocalPort() const { return socket_.local_endpoint().port(); }

void AsioReceiver::StartReceive() {
  socket_.async_receive_from(boost::asio::buffer(data_.data() + kPreambleSize, kMaxDatagramSize), sender_endpoint_,
                             boost::bind(&AsioReceiver::HandleReceiveFrom, this, boost::asio::placeholders::error,
                                         boost::asio::placeholders::bytes_transferred));
}

void AsioReceiver::HandleReceiveFrom(const boost::system::error_code& error, size_t bytes_recvd) {
  if (error == boost::asio::error::operation_aborted) return;  // the socket is being closed
  if (error) {
    if (!socket_.is_open()) return;  // nothing left to receive on
    // A failed receive must not end this connection's reception: report the
    // first failure of a run and keep receiving.
    if (!failure_logged_) {
      failure_logged_ = true;
      std::scoped_lock lock(logger_);
      logger_ << Log::Error << "AsioReceiver ERROR receive on " << group_.to_string() << ":" << port_ << ": "
              << error.message() << std::endl;
    }
    StartReceive();
    return;
  }
  failure_logged_ = false;

  const char* block = data_.data() + kPreambleSize;
  size_t size = bytes_recvd;
  if (is_mcs_preamble_) {
    const int64_t now = boost::chrono::duration_cast<Microseconds>(
                            boost::chrono::steady_clock::now().time_since_epoch())
                            .count();
    std::memcpy(data_.data(), &now, kPreambleSize);
    block = data_.data();
    size += kPreambleSize;
  }
  for (const auto& handler : handlers_) {
    if (handler) handler->OnMessage(block, size);
  }
  StartReceive();
}
