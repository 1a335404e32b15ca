#pragma once
// Name lookups that a stop request and a deadline end. The system's lookup
// cannot be cancelled: once it has begun, it returns only when the name
// servers answer or give up, which can take far longer than any deadline of
// ours. So the lookup runs on a detached thread of its own, and the caller
// waits only for as long as it wants to; a lookup left behind finishes on its
// own, holding nothing of its caller's, and nothing (no destructor, not the
// process's exit) waits for it.
//
//   recovery::Endpoints endpoints;
//   auto answer = recovery::LookUp(recovery::SystemNameLookup, "replay.example", "7000",
//                                  endpoints, std::chrono::seconds(10), stop.get_token());
//   if (!answer) { /* stopped, or the deadline passed */ }

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace recovery {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

// A blocking lookup of the IPv4 TCP endpoints of `host` and `port`; the error
// code of a failure, or success with the endpoints appended to `endpoints`.
// It runs on a thread that may outlive whoever asked, so it must hold (by
// value or shared ownership) everything it uses.
using NameLookup =
    std::function<boost::system::error_code(const std::string& host, const std::string& port, Endpoints& endpoints)>;

// The system's lookup: IPv4, stream sockets, TCP, no flags. Its failures
// carry the codes Asio's resolver gives them ("Host not found
// (authoritative)", "Service not found", ...). It touches no object with a
// static lifetime, so it may still be running while the process ends.
boost::system::error_code SystemNameLookup(const std::string& host, const std::string& port, Endpoints& endpoints);

// Runs `lookup` (SystemNameLookup when empty) on a detached thread and waits
// for its answer until `deadline` has passed or a stop is requested on
// `stop`. Returns the lookup's answer (its endpoints appended to `endpoints`),
// or nothing when the wait ended first; the lookup then finishes unwatched.
// A thread that cannot be started is the answer boost::asio::error::try_again.
std::optional<boost::system::error_code> LookUp(const NameLookup& lookup, const std::string& host,
                                                const std::string& port, Endpoints& endpoints,
                                                std::chrono::milliseconds deadline, const std::stop_token& stop);

}  // namespace recovery
