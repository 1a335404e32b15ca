#include "recovery/recovery_client.h"

#include <cstdio>

#include "feedhound_config.h"

std::string CalcCheckSum(const std::string& buf) {
  unsigned sum = 0;
  for (unsigned char c : buf) sum += c;
  char text[4];
  std::snprintf(text, sizeof text, "%03u", sum % 256u);
  return text;
}

std::string ComposeFixMessage(const std::string& body, fix_message_t& message) {
  const std::string length = std::to_string(body.size());
  std::string wire;
  wire.reserve(body.size() + 32);
  wire.append("8=FIXT.1.1").push_back(cSOH);
  wire.append("9=").append(length).append(body).push_back(cSOH);
  message.emplace_front(9, length);
  message.emplace_front(8, "FIXT.1.1");
  const std::string checksum = CalcCheckSum(wire);
  wire.append("10=").append(checksum).push_back(cSOH);
  message.emplace_back(10, checksum);
  return wire;
}

bool IsMessage(const std::string& format, const std::string& s, char msg_type) {
  if (format == FAST_FORMAT::json) {
    // The closing quote makes the match exact; a quote inside a JSON string is
    // escaped, so a string value cannot fake the member.
    const std::string member = std::string("\"MessageType\": \"") + msg_type + '"';
    return s.find(member) != std::string::npos;
  }
  const std::string field = std::string("[35]=") + msg_type;
  for (auto pos = s.find(field); pos != std::string::npos; pos = s.find(field, pos + 1)) {
    const auto end = pos + field.size();
    if (end == s.size() || s[end] == ' ' || s[end] == '\n' || s[end] == '\r') return true;
  }
  return false;
}
