#include "recovery/name_lookup.h"

#include <boost/asio/error.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace recovery {

namespace {

// The codes Asio's resolver reports for the lookup's failures. Asio's error
// categories have trivial destructors, so they stay usable while the process
// ends.
boost::system::error_code LookupError(int code, int savedErrno) {
  namespace error = boost::asio::error;
  switch (code) {
    case EAI_AGAIN:
      return error::host_not_found_try_again;
    case EAI_BADFLAGS:
      return error::invalid_argument;
    case EAI_FAIL:
      return error::no_recovery;
    case EAI_FAMILY:
      return error::address_family_not_supported;
    case EAI_MEMORY:
      return error::no_memory;
    case EAI_NONAME:
#if defined(EAI_NODATA) && EAI_NODATA != EAI_NONAME
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return error::host_not_found;
    case EAI_SERVICE:
      return error::service_not_found;
    case EAI_SOCKTYPE:
      return error::socket_type_not_supported;
    default:
      // EAI_SYSTEM: the reason is in errno.
      if (savedErrno != 0) return {savedErrno, boost::system::system_category()};
      return error::no_recovery;
  }
}

// What a lookup and its waiter share; the only thing the lookup's thread
// touches besides its own copies of the lookup and the names.
struct LookupState {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  boost::system::error_code error;
  Endpoints endpoints;
};

}  // namespace

boost::system::error_code SystemNameLookup(const std::string& host, const std::string& port, Endpoints& endpoints) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* results = nullptr;
  errno = 0;
  // An empty name is no name: the system then answers with the local host
  // (or, for the port, with none), as Asio's resolver asked it.
  const int code = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.empty() ? nullptr : port.c_str(),
                                 &hints, &results);
  if (code != 0) return LookupError(code, errno);
  for (const addrinfo* a = results; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in address;
    std::memcpy(&address, a->ai_addr, sizeof address);
    endpoints.emplace_back(boost::asio::ip::address_v4(ntohl(address.sin_addr.s_addr)), ntohs(address.sin_port));
  }
  ::freeaddrinfo(results);
  return {};
}

std::optional<boost::system::error_code> LookUp(const NameLookup& lookup, const std::string& host,
                                                const std::string& port, Endpoints& endpoints,
                                                std::chrono::milliseconds deadline, const std::stop_token& stop) {
  auto state = std::make_shared<LookupState>();
  try {
    std::thread([state, lookup = lookup ? lookup : NameLookup(SystemNameLookup), host, port] {
      Endpoints found;
      boost::system::error_code error;
      try {
        error = lookup(host, port, found);
      } catch (const std::bad_alloc&) {
        error = boost::asio::error::no_memory;
      } catch (...) {
        error = boost::asio::error::no_recovery;
      }
      std::scoped_lock lock(state->mutex);
      state->error = error;
      state->endpoints = std::move(found);
      state->done = true;
      state->answered.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return boost::system::error_code(boost::asio::error::try_again);
  }
  const auto until = std::chrono::steady_clock::now() + deadline;
  // Before the lock: a stop requested already runs the callback right here.
  std::stop_callback wake(stop, [state] {
    std::scoped_lock lock(state->mutex);
    state->answered.notify_all();
  });
  std::unique_lock lock(state->mutex);
  state->answered.wait_until(lock, until, [&] { return state->done || stop.stop_requested(); });
  if (!state->done) return std::nullopt;
  endpoints.insert(endpoints.end(), state->endpoints.begin(), state->endpoints.end());
  return state->error;
}

}  // namespace recovery
