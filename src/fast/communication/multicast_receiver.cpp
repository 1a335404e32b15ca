#include "fast/communication/multicast_receiver.h"

#include <boost/asio/ip/multicast.hpp>
#include <boost/system/system_error.hpp>

#include <iostream>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace QuickFAST {
namespace Communication {

namespace udp = boost::asio::ip;

struct MulticastReceiver::Feed {
  Feed(boost::asio::io_context& io, udp::address g, unsigned short p, udp::address l, udp::address b,
       std::string s)
      : group(g), port(p), listen(l), bind(b), source(std::move(s)), socket(io) {}

  udp::address group;
  unsigned short port;
  udp::address listen;
  udp::address bind;
  std::string source;
  udp::udp::socket socket;
  udp::udp::endpoint sender;
  std::vector<std::vector<unsigned char>> buffers;
  std::size_t next = 0;
};

namespace {

// Source-specific membership has no Asio option: set it on the native socket.
void joinSourceSpecific(udp::udp::socket& socket, const udp::address_v4& group, const udp::address_v4& iface,
                        const udp::address_v4& source) {
  ip_mreq_source request{};
  request.imr_multiaddr.s_addr = htonl(group.to_uint());
  request.imr_interface.s_addr = htonl(iface.to_uint());
  request.imr_sourceaddr.s_addr = htonl(source.to_uint());
  if (::setsockopt(socket.native_handle(), IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP,
                   reinterpret_cast<const char*>(&request), sizeof(request)) != 0) {
#ifdef _WIN32
    int code = WSAGetLastError();
#else
    int code = errno;
#endif
    throw boost::system::system_error(boost::system::error_code(code, boost::system::system_category()),
                                      "join source-specific group");
  }
}

}  // namespace

MulticastReceiver::MulticastReceiver(boost::asio::io_context& ioService) : io_(ioService) {}

MulticastReceiver::~MulticastReceiver() {
  for (auto& feed : feeds_) {
    boost::system::error_code ignored;
    feed->socket.close(ignored);
  }
}

void MulticastReceiver::addFeed(const std::string& multicastGroup, unsigned short port,
                                const std::string& listenInterface, const std::string& bindInterface,
                                const std::string& sourceAddress) {
  feeds_.push_back(std::make_unique<Feed>(io_, udp::make_address(multicastGroup), port,
                                          udp::make_address(listenInterface), udp::make_address(bindInterface),
                                          sourceAddress));
}

void MulticastReceiver::start(Codecs::StreamingAssembler& assembler, std::size_t bufferSize,
                              std::size_t bufferCount) {
  assembler_ = &assembler;
  stopping_ = false;
  for (auto& feed : feeds_) {
    Feed& f = *feed;
    udp::udp::endpoint local(f.listen, f.port);
    f.socket.open(local.protocol());
    f.socket.set_option(udp::udp::socket::reuse_address(true));
    f.socket.bind(local);
    if (f.source.empty()) {
      f.socket.set_option(udp::multicast::join_group(f.group.to_v4(), f.bind.to_v4()));
    } else {
      joinSourceSpecific(f.socket, f.group.to_v4(), f.bind.to_v4(), udp::make_address_v4(f.source));
    }
    f.buffers.assign(bufferCount < 2 ? 2 : bufferCount, std::vector<unsigned char>(bufferSize == 0 ? 1 : bufferSize));
    f.next = 0;
  }
  assembler.consumer().decodingStarted();
  std::lock_guard<std::mutex> lock(armMutex_);
  for (auto& feed : feeds_) arm(*feed);
}

void MulticastReceiver::arm(Feed& f) {
  std::size_t index = f.next;
  f.socket.async_receive_from(boost::asio::buffer(f.buffers[index]), f.sender,
                              [this, &f, index](const boost::system::error_code& error, std::size_t size) {
                                onReceive(f, index, error, size);
                              });
}

void MulticastReceiver::onReceive(Feed& f, std::size_t index, const boost::system::error_code& error,
                                  std::size_t size) {
  if (error == boost::asio::error::operation_aborted || error == boost::asio::error::bad_descriptor) return;
  {
    // Receive into the next buffer while this one is decoded.
    std::lock_guard<std::mutex> lock(armMutex_);
    if (stopping_) return;
    f.next = (index + 1) % f.buffers.size();
    arm(f);
  }
  if (error) {
    if (assembler_ != nullptr && !assembler_->consumer().reportCommunicationError(error.message())) stop();
    return;
  }
  ++datagrams_;
  if (!assembler_->decodeBuffer(f.buffers[index].data(), size)) stop();
}

void MulticastReceiver::run() {
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const std::exception& e) {
      report(e.what());
    }
  }
}

void MulticastReceiver::stop() {
  std::lock_guard<std::mutex> lock(armMutex_);
  stopping_ = true;
  for (auto& feed : feeds_) {
    boost::system::error_code ignored;
    feed->socket.cancel(ignored);
  }
}

void MulticastReceiver::setReceiveBufferSize(int size) {
  for (auto& feed : feeds_) feed->socket.set_option(udp::udp::socket::receive_buffer_size(size));
}

void MulticastReceiver::report(const std::string& text) {
  if (assembler_ != nullptr) {
    Codecs::MessageConsumer& logger = assembler_->consumer();
    if (logger.wantLog(Common::Logger::QF_LOG_SERIOUS)) logger.logMessage(Common::Logger::QF_LOG_SERIOUS, text);
    return;
  }
  std::cerr << text << std::endl;
}

}  // namespace Communication
}  // namespace QuickFAST
