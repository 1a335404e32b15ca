#include "fast/communication/multicast_receiver.h"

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
  std::vector<unsigned char> buffer;
};

namespace {

// How long a thread in run() waits for work before it looks again whether its
// receiver, stopped, has drained: its last handlers may have run on a thread
// of another receiver sharing the service, which does not wake this one.
constexpr std::chrono::milliseconds kDrainCheck(100);

// How many receivers' handlers the current thread is in: a stop from inside
// one must not wait for any handler to leave. Receiver A's consumer stopping
// B while B's consumer, on another thread, stops A would otherwise have each
// wait for the other for ever.
thread_local int handlersOnThisThread = 0;

class InHandler {
 public:
  InHandler() { ++handlersOnThisThread; }
  ~InHandler() { --handlersOnThisThread; }
  InHandler(const InHandler&) = delete;
  InHandler& operator=(const InHandler&) = delete;
};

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
  ~Pending() { count_.fetch_sub(1, std::memory_order_release); }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

 private:
  std::atomic<std::size_t>& count_;
};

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

void MulticastReceiver::start(Codecs::StreamingAssembler& assembler, std::size_t bufferSize) {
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
    f.buffer.assign(bufferSize == 0 ? 1 : bufferSize, 0);
  }
  assembler.consumer().decodingStarted();
  std::lock_guard<std::mutex> arming(armMutex_);
  for (auto& feed : feeds_) arm(*feed);
}

void MulticastReceiver::arm(Feed& f) {
  pending_.fetch_add(1, std::memory_order_relaxed);
  f.socket.async_receive_from(boost::asio::buffer(f.buffer), f.sender,
                              [this, &f](const boost::system::error_code& error, std::size_t size) {
                                Pending done(pending_);
                                onReceive(f, error, size);
                              });
}

void MulticastReceiver::onReceive(Feed& f, const boost::system::error_code& error, std::size_t size) {
  if (error == boost::asio::error::operation_aborted || error == boost::asio::error::bad_descriptor) return;
  // A feed has one receive in flight, but the feeds of a receiver share its
  // assembler, and threads of other receivers may run this handler.
  std::lock_guard<std::mutex> decoding(decodeMutex_);
  if (stopping_) return;
  const InHandler inHandler;
  if (error) {
    if (!assembler_->consumer().reportCommunicationError(error.message())) {
      requestStop();
      return;
    }
  } else {
    ++datagrams_;
    bool more = true;
    try {
      more = assembler_->decodeBuffer(f.buffer.data(), size);
    } catch (const std::exception& e) {
      // Told through this receiver's consumer, whichever thread ran it.
      report(e.what());
    }
    if (!more) {
      requestStop();
      return;
    }
  }
  // Only now, the datagram decoded, may the buffer take the next one; a stop
  // that came meanwhile, from any thread, is seen here.
  std::lock_guard<std::mutex> arming(armMutex_);
  if (!stopping_) arm(f);
}

bool MulticastReceiver::finished() const noexcept {
  return stopping_ && pending_.load(std::memory_order_acquire) == 0;
}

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
  requestStop();
  if (handlersOnThisThread > 0) return;
  // The datagram being decoded, if any, is done with once the lock is ours;
  // every handler after it sees the stop and decodes nothing.
  std::lock_guard<std::mutex> decoded(decodeMutex_);
}

void MulticastReceiver::requestStop() {
  std::lock_guard<std::mutex> arming(armMutex_);
  stopping_ = true;
  cancelAll();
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
