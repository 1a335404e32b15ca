#include "recovery/tcp_session.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/regex.hpp>
#include <boost/system/system_error.hpp>
#include <stdexcept>
#include <utility>

#include "utils/ip_address.h"
#include "utils/port.h"

namespace recovery {

using boost::asio::ip::tcp;

void SplitServerAddress(const std::string& address, std::string& host, std::string& port) {
  // The lazy host part and the full match put the split at the last colon
  // followed by digits only.
  static const boost::regex form("(.*?):(\\d+)");
  boost::smatch parts;
  if (!boost::regex_match(address, parts, form)) throw std::runtime_error("Bad IP address, port!");
  // Name resolution would take 99999 as 34463; nothing connects to a port other than the one written.
  if (!utils::ParsePort(parts[2].str())) {
    throw std::invalid_argument("Bad port \"" + parts[2].str() + "\" in recovery server address \"" + address +
                                "\": " + utils::kPortRule + ".");
  }
  host = parts[1].str();
  port = parts[2].str();
}

TcpSession::TcpSession(const std::stop_source& stop, const TcpDeadlines& deadlines, NameLookup lookup)
    : deadlines_(deadlines), stop_(stop.get_token()), lookup_(std::move(lookup)) {
  // The callback runs on the requesting thread (or here, when the stop came
  // first); it only posts, so the socket is touched on our own thread.
  watch_.emplace(stop.get_token(), std::function<void()>([this] {
                   stopped_ = true;
                   boost::asio::post(io_, [this] {
                     if (!keepOpen_) Abort();
                   });
                   io_.stop();
                 }));
}

TcpSession::~TcpSession() {
  watch_.reset();
  Abort();
}

void TcpSession::Abort() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void TcpSession::EndStep() {
  if (!keepOpen_) {
    Abort();
    return;
  }
  boost::system::error_code ignored;
  socket_.cancel(ignored);
}

template <typename Start>
std::size_t TcpSession::Await(Start start, std::chrono::milliseconds deadline, const char* what, bool stoppable,
                              bool eofIsEnd) {
  if (stoppable && stopped_) {
    EndStep();
    throw Stopped{};
  }
  std::optional<boost::system::error_code> result;
  std::size_t bytes = 0;
  start(Done([&result, &bytes](const boost::system::error_code& ec, std::size_t n) {
    result = ec;
    bytes = n;
  }));
  const auto until = std::chrono::steady_clock::now() + deadline;
  // io_.stop() from the stop callback ends run_until early; the loop then
  // finds the flag. Restarting before testing the flag loses no wake-up.
  while (!result) {
    io_.restart();
    if ((stoppable && stopped_) || std::chrono::steady_clock::now() >= until) break;
    io_.run_until(until);
  }
  const bool stop = stoppable && stopped_;
  const bool timedOut = !result && !stop;
  if (stop) {
    EndStep();
  } else if (timedOut) {
    Abort();
  }
  // The handler refers to this frame, so it must have run before we leave;
  // left queued, it would run inside a later step and write into that step's
  // frame. The stop callback's io_.stop() may land at any moment of this wait
  // and end a run early, so wait for the handler itself, not for the loop.
  while (!result) {
    io_.restart();
    io_.run_one();
  }
  if (stop) throw Stopped{};
  // A step that fails once a stop was requested (the peer reset as the stop
  // came, or a goodbye cannot be written any more) ends like any stop; a
  // failure seen before the stop keeps its meaning.
  if ((timedOut || *result) && stop_.stop_requested()) {
    EndStep();
    throw Stopped{};
  }
  if (timedOut) throw boost::system::system_error(boost::asio::error::timed_out, what);
  if (*result) {
    if (eofIsEnd && *result == boost::asio::error::eof) return 0;
    throw boost::system::system_error(*result, what);
  }
  return bytes;
}

tcp::endpoint TcpSession::Resolve(const std::string& host, const std::string& port) {
  if (stop_.stop_requested()) {
    EndStep();
    throw Stopped{};
  }
  // A dotted address and a port need no lookup, nor a thread for one. No host
  // name at all ("-a :7000") is the local host, as the system's lookup takes it.
  const auto address =
      host.empty() ? std::optional(boost::asio::ip::address_v4::loopback()) : utils::ParseIPv4(host);
  const auto number = utils::ParsePort(port);
  if (address && number) return tcp::endpoint(*address, *number);
  Endpoints endpoints;
  const auto answer = LookUp(lookup_, host, port, endpoints, deadlines_.resolve, stop_);
  // An answer that came with the stop ends like the stop.
  if (stop_.stop_requested()) {
    EndStep();
    throw Stopped{};
  }
  if (!answer) throw boost::system::system_error(boost::asio::error::timed_out, "resolve");
  if (*answer) throw boost::system::system_error(*answer, "resolve");
  if (endpoints.empty()) throw boost::system::system_error(boost::asio::error::host_not_found, "resolve");
  return endpoints.front();
}

void TcpSession::Connect(const std::string& host, const std::string& port) {
  const tcp::endpoint endpoint = Resolve(host, port);
  Await([&](Done done) { socket_.async_connect(endpoint, [done](const boost::system::error_code& ec) { done(ec, 0); }); },
        deadlines_.connect, "connect", true);
}

void TcpSession::Write(const void* data, std::size_t size) {
  Await(
      [&](Done done) {
        boost::asio::async_write(socket_, boost::asio::buffer(data, size),
                                 [done](const boost::system::error_code& ec, std::size_t n) { done(ec, n); });
      },
      deadlines_.io, "write", !keepOpen_);
}

void TcpSession::Read(void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    got += Await(
        [&](Done done) {
          socket_.async_read_some(boost::asio::buffer(p + got, size - got),
                                  [done](const boost::system::error_code& ec, std::size_t n) { done(ec, n); });
        },
        deadlines_.io, "read", true);
  }
}

std::size_t TcpSession::ReadSome(void* data, std::size_t size, const char* what) {
  return Await(
      [&](Done done) {
        socket_.async_read_some(boost::asio::buffer(data, size),
                                [done](const boost::system::error_code& ec, std::size_t n) { done(ec, n); });
      },
      deadlines_.io, what, true, true);
}

}  // namespace recovery
