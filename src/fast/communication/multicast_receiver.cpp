#include "fast/communication/multicast_receiver.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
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

// How long a thread in run() waits for work before it looks again whether its
// receiver, stopped, has drained: its last handlers may have run on a thread
// of another receiver sharing the service, which does not wake this one.
constexpr std::chrono::milliseconds kDrainCheck(100);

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

// Counts one handler of the receiver from the moment it is queued; its end is
// the last thing the handler does with the receiver, which may be destroyed
// as soon as nothing is pending after a stop.
class MulticastReceiver::Pending {
 public:
  explicit Pending(std::atomic<std::size_t>& count) : count_(count) {}
  ~Pending() { count_.fetch_sub(1); }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

 private:
  std::atomic<std::size_t>& count_;
};

MulticastReceiver::MulticastReceiver(boost::asio::io_context& ioService)
    : io_(ioService), strand_(boost::asio::make_strand(ioService)) {}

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
  for (auto& feed : feeds_) arm(*feed);
}

void MulticastReceiver::arm(Feed& f) {
  std::size_t index = f.next;
  pending_.fetch_add(1);
  f.socket.async_receive_from(
      boost::asio::buffer(f.buffers[index]), f.sender,
      boost::asio::bind_executor(strand_, [this, &f, index](const boost::system::error_code& error, std::size_t size) {
        Pending done(pending_);
        onReceive(f, index, error, size);
      }));
}

void MulticastReceiver::onReceive(Feed& f, std::size_t index, const boost::system::error_code& error,
                                  std::size_t size) {
  if (error == boost::asio::error::operation_aborted || error == boost::asio::error::bad_descriptor) return;
  if (stopping_) return;
  // Receive into the next buffer while this one is decoded: the handler of
  // that receive runs after this one, and only then arms this buffer again.
  f.next = (index + 1) % f.buffers.size();
  arm(f);
  if (error) {
    if (!assembler_->consumer().reportCommunicationError(error.message())) stop();
    return;
  }
  ++datagrams_;
  try {
    if (!assembler_->decodeBuffer(f.buffers[index].data(), size)) stop();
  } catch (const std::exception& e) {
    // Told through this receiver's consumer, whichever receiver's thread ran it.
    report(e.what());
  }
}

bool MulticastReceiver::finished() const noexcept { return stopping_ && pending_ == 0; }

void MulticastReceiver::run() {
  for (;;) {
    try {
      while (!finished()) {
        if (io_.run_one_for(kDrainCheck) == 0 && io_.stopped()) return;
      }
      return;
    } catch (const std::exception& e) {
      report(e.what());
    }
  }
}

void MulticastReceiver::stop() {
  // Counted before the stopping state shows, so that no run() ends before
  // the sockets are cancelled.
  pending_.fetch_add(1);
  stopping_ = true;
  // On the strand, so that no handler re-arms a receive after the cancel.
  boost::asio::dispatch(strand_, [this] {
    Pending done(pending_);
    cancelAll();
  });
}

void MulticastReceiver::cancelAll() {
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
