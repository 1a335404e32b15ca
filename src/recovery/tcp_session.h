#pragma once
// One blocking TCP exchange with deadlines and a stop request, for the
// recovery clients. Every socket step (connect, write, read) runs the
// session's own I/O loop for at most its deadline; a stop requested on the
// given stop source closes the socket from inside that loop, so a client that
// waits for a silent server ends at once. Once the client has a session to
// end politely, KeepOpenOnStop makes a stop end only the reads, so that the
// client can still send its goodbye. A host name is looked up on a thread of
// its own (recovery/name_lookup.h), which a stop or the deadline leaves
// behind; a numeric address is not looked up at all.
//
//   recovery::TcpSession s(stop_source, deadlines);
//   try {
//     s.Connect(host, port);
//     s.Write(data, size);
//     s.Read(buf, 4);
//   } catch (const recovery::TcpSession::Stopped&) { /* closed on request */ }

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "recovery/name_lookup.h"

namespace recovery {

// Splits a server address "host:port" at the last colon that only digits
// follow (a host holding colons itself keeps them); std::runtime_error
// "Bad IP address, port!" when it has no such form, std::invalid_argument
// naming the port and the address when the port is not 1 to 65535.
void SplitServerAddress(const std::string& address, std::string& host, std::string& port);

struct TcpDeadlines {
  std::chrono::milliseconds resolve{10000};
  std::chrono::milliseconds connect{10000};
  // Each write, and each wait for more bytes of a read.
  std::chrono::milliseconds io{10000};
};

class TcpSession {
 public:
  // Thrown out of a step once a stop was requested; the socket is closed
  // (with KeepOpenOnStop, only the reads end). A step that fails once a stop
  // was requested throws it too, whatever the failure: the peer's reset
  // racing the stop is the stop's end, not an error.
  struct Stopped {};

  // `lookup` finds the endpoints of a host name; empty, the system's.
  TcpSession(const std::stop_source& stop, const TcpDeadlines& deadlines, NameLookup lookup = {});
  ~TcpSession();
  TcpSession(const TcpSession&) = delete;
  TcpSession& operator=(const TcpSession&) = delete;

  // From here on a stop request ends the read waiting at that moment, and
  // every later one, with Stopped, but leaves the connection open; writes go
  // on, each within its deadline (one that fails or runs out of time then
  // ends with Stopped).
  void KeepOpenOnStop() { keepOpen_ = true; }

  // Resolves `host` and `port` for IPv4 and connects to the first endpoint;
  // failures are boost::system::system_error "resolve" or "connect". A stop
  // request or the resolve deadline ends the wait for a lookup at once.
  void Connect(const std::string& host, const std::string& port);
  // The whole buffer; failure is system_error "write".
  void Write(const void* data, std::size_t size);
  // Exactly `size` bytes; the deadline starts again with every piece that
  // arrives. Failure, the peer's close included, is system_error "read".
  void Read(void* data, std::size_t size);
  // What has arrived, at least one byte, at most `size`; 0 when the peer
  // closed the connection. Other failures are system_error `what`.
  std::size_t ReadSome(void* data, std::size_t size, const char* what = "read_some");

 private:
  using Done = std::function<void(const boost::system::error_code&, std::size_t)>;
  // `stoppable`: a stop request ends the step (with Stopped).
  template <typename Start>
  std::size_t Await(Start start, std::chrono::milliseconds deadline, const char* what, bool stoppable,
                    bool eofIsEnd = false);
  // The endpoint to connect to: a numeric address as it stands, else the
  // first the lookup finds.
  boost::asio::ip::tcp::endpoint Resolve(const std::string& host, const std::string& port);
  void Abort();
  // Ends the step in progress: the socket is closed, or with KeepOpenOnStop
  // only its operations are cancelled.
  void EndStep();

  const TcpDeadlines deadlines_;
  // Asked directly when a step fails: it holds from the moment of the
  // request, before the callback below has set stopped_.
  const std::stop_token stop_;
  const NameLookup lookup_;
  bool keepOpen_ = false;  // touched on the session's own thread only
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  std::atomic<bool> stopped_{false};
  // Last member, so it is gone before the loop it posts to.
  std::optional<std::stop_callback<std::function<void()>>> watch_;
};

}  // namespace recovery
