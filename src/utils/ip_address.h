#pragma once
// Addresses typed by a user or read from the configuration file. The
// receivers join and filter by IPv4 addresses only, and bind to an IPv4 or an
// IPv6 one, so a text is checked against exactly what they take before
// anything is made, bound or joined.

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <optional>
#include <string>

namespace utils {

inline constexpr const char* kIPv4Rule = "expected an IPv4 address such as 192.0.2.1";
inline constexpr const char* kAddressRule = "expected an IPv4 or IPv6 address such as 192.0.2.1 or 2001:db8::1";
inline constexpr const char* kMulticastGroupRule =
    "expected an IPv4 multicast group address, from 224.0.0.0 to 239.255.255.255";

// The address `text` names in dotted decimal, or nothing.
inline std::optional<boost::asio::ip::address_v4> ParseIPv4(const std::string& text) {
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address_v4(text, ec);
  if (ec) return std::nullopt;
  return address;
}

// The address `text` names, IPv4 in dotted decimal or IPv6 in its text
// form, or nothing.
inline std::optional<boost::asio::ip::address> ParseAddress(const std::string& text) {
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return address;
}

}  // namespace utils
