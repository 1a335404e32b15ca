#include "recovery/recovery_client.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "fast/codecs/xml_template_parser.h"
#include "feedhound_config.h"
#include "recovery/message_decoder.h"
#include "recovery/message_formatter_rjson.h"
#include "recovery/message_formatter_rold.h"
#include "utils/byte_reader.h"
#include "utils/utils.h"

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

bool IsMessage(const DecodedReply& reply, char msg_type) {
  for (const std::string& type : reply.msgTypes) {
    if (type.size() == 1 && type[0] == msg_type) return true;
  }
  return false;
}

uint32_t DecodeLength(const std::vector<char>& unit) {
  return utils::ByteReader(unit.data(), unit.size()).readLE<uint32_t>("reply unit shorter than its length");
}

namespace {

QuickFAST::Codecs::TemplateRegistryPtr ParseTemplates(const std::string& path) {
  std::ifstream templates(path, std::ios::binary);
  return QuickFAST::Codecs::XMLTemplateParser().parse(templates);
}

// The format the exchange is decoded and printed in: "ts-json" is "json" with a
// time stamp on every message. A format that prints nothing would never see
// the server's Logon answer, so every request would end quietly at once: it is
// refused instead.
std::string PrintedFormat(const std::string& format, bool& withTimestamp) {
  if (format == FAST_FORMAT::tsjson) {
    withTimestamp = true;
    return FAST_FORMAT::json;
  }
  if (format == FAST_FORMAT::json || format == FAST_FORMAT::quickfast) return format;
  throw std::invalid_argument("Unknown output format of the FIX recovery client: \"" + format +
                              "\" (json, ts-json, quickfast)");
}

}  // namespace

template <typename Setup>
void RecoveryClient::JsonEvenIfThrows(Setup&& setup) {
  try {
    setup();
  } catch (...) {
    Formatter();  // closed as the members go: "[]"
    throw;
  }
}

RecoveryClient::RecoveryClient(const Config& config, std::ofstream&& out, bool with_timestamp, Log::Logger& logger)
    : ipAddress_(config.ip_address),
      port_(std::to_string(config.port)),
      userName_(config.user_name),
      passwd_(config.passwd),
      deadlines_(config.deadlines),
      lookup_(config.lookup),
      out_(std::make_unique<std::ofstream>(std::move(out))),
      out_stream_(out_->is_open() ? static_cast<std::ostream*>(out_.get()) : &std::cout),
      with_timestamp_(with_timestamp),
      logger_(logger),
      format_(PrintedFormat(config.format, with_timestamp_)) {
  JsonEvenIfThrows([&] { registry_ = ParseTemplates(config.templates_path); });
}

RecoveryClient::RecoveryClient(const FeedhoundConfig& config, Log::Logger& logger, const Credentials& credentials)
    : userName_(credentials.user_name),
      passwd_(credentials.passwd),
      out_(std::make_unique<std::ofstream>()),
      out_stream_(&std::cout),
      with_timestamp_(false),
      logger_(logger),
      format_(PrintedFormat(config.output_file_format_, with_timestamp_)) {
  JsonEvenIfThrows([&] {
    registry_ = ParseTemplates(config.multicast_config_.templates_path_);
    recovery::SplitServerAddress(config.tcp_recovery_config_.address_, ipAddress_, port_);
  });
}

RecoveryClient::RecoveryClient(RecoveryClient&& other) noexcept
    : Stoppable(std::move(other)),
      ipAddress_(std::move(other.ipAddress_)),
      port_(std::move(other.port_)),
      userName_(std::move(other.userName_)),
      passwd_(std::move(other.passwd_)),
      deadlines_(other.deadlines_),
      lookup_(std::move(other.lookup_)),
      registry_(std::move(other.registry_)),
      unit_(std::move(other.unit_)),
      reply_(std::move(other.reply_)),
      out_(std::move(other.out_)),
      out_stream_(std::exchange(other.out_stream_, &std::cout)),
      with_timestamp_(other.with_timestamp_),
      logger_(other.logger_),
      format_(std::move(other.format_)),
      // The moved-from client prints nothing, not even an empty array.
      formatterMade_(std::exchange(other.formatterMade_, true)),
      rawOutput_(other.rawOutput_),
      formatter_(std::move(other.formatter_)),
      current_msg_(std::move(other.current_msg_)) {}

RecoveryClient::~RecoveryClient() {
  // An output that got no raw bytes is the JSON array even when no message
  // ever came: "[]".
  if (!rawOutput_) Formatter();
}

void RecoveryClient::InitFormatter(const std::string& format, std::ostream& out) {
  formatter_.reset();
  if (format == FAST_FORMAT::json) {
    formatter_ = std::make_unique<messages::MsgFormatterRecoveryJson>(out);
  } else if (format == FAST_FORMAT::quickfast) {
    formatter_ = std::make_unique<messages::MsgFormatterRecoveryOld>(out);
  }
}

messages::MsgFormatter* RecoveryClient::Formatter() {
  if (!formatterMade_) {
    InitFormatter(format_, *out_stream_);
    formatterMade_ = true;
  }
  return formatter_.get();
}

void RecoveryClient::Request(const std::string& beginSeqNo, const std::string& endSeqNo, bool isDecode) {
  Session s(stop_token_, deadlines_, lookup_);
  // The output's form is known before anything can fail: a decoded exchange
  // that fails before its first message still leaves valid JSON, and a raw
  // one leaves no JSON in the raw bytes.
  if (isDecode) {
    Formatter();
  } else {
    rawOutput_ = true;
  }
  try {
    s.Connect(ipAddress_, port_);
    SendLogon(s, isDecode);
    const std::vector<char>& answer = ReadUnit(s);
    const DecodedReply logonReply = DecodeReply(answer.data(), answer.size(), registry_, format_, logger_);
    if (isDecode) {
      PrintReply(logonReply.text);
    } else {
      out_stream_->write(answer.data(), static_cast<std::streamsize>(answer.size()));
      out_stream_->flush();
    }
    // Anything but a Logon refuses the session: nothing more is sent.
    if (!IsLogon(logonReply)) return;
    if (!isDecode) {
      SendMDRequest(s, beginSeqNo, endSeqNo, false);
      ReadRaw(s);
      return;
    }
    // Logged on: from here a stop ends the replies, not the session, which
    // ends with our Logout.
    s.KeepOpenOnStop();
    try {
      if (!stop_token_.stop_requested()) {
        SendMDRequest(s, beginSeqNo, endSeqNo, true);
        ReadAndDecode(s);
      }
    } catch (const Session::Stopped&) {
      // A wait for the next reply, ended by the stop request.
    }
    SendLogout(s, true);
  } catch (const Session::Stopped&) {
    // The stop request closed the connection, or the connection ended once
    // the stop was requested (the Logout among what could not go out).
  }
}

void RecoveryClient::SendLogon(Session& s, bool isDecode) {
  Send(s, {{35, "A"}, {553, userName_}, {554, passwd_}}, isDecode, 554);
}

void RecoveryClient::SendMDRequest(Session& s, const std::string& beginSeqNo, const std::string& endSeqNo,
                                   bool isDecode) {
  Send(s, {{35, "V"}, {262, "reqId"}, {1182, beginSeqNo}, {1183, endSeqNo}}, isDecode);
}

void RecoveryClient::SendLogout(Session& s, bool isDecode) { Send(s, {{35, "5"}}, isDecode); }

void RecoveryClient::Send(Session& s, fix_message_t fields, bool isDecode, int masked) {
  std::string body;
  for (const auto& [tag, value] : fields) {
    // A delimiter inside a value would split the field on the wire.
    if (value.find(cSOH) != std::string::npos) {
      throw std::invalid_argument("FIX field " + std::to_string(tag) + " holds the SOH delimiter");
    }
    body.push_back(cSOH);
    body.append(std::to_string(tag)).append("=").append(value);
  }
  current_msg_ = std::move(fields);
  const std::string wire = ComposeFixMessage(body, current_msg_);
  s.Write(wire.data(), wire.size());
  // The printed copy never shows the secret; nor does the kept one.
  for (auto& [tag, value] : current_msg_) {
    if (tag == masked) value = "***";
  }
  if (!isDecode || !Formatter()) return;
  if (with_timestamp_) current_msg_.emplace_front(9999, std::to_string(utils::timestamp_mcs()));
  formatter_->format(current_msg_);
}

const std::vector<char>& RecoveryClient::ReadUnit(Session& s) {
  unit_.resize(4);
  s.Read(unit_.data(), 4);
  const uint32_t length = DecodeLength(unit_);
  if (length > cMaxReplyLength) {
    throw std::runtime_error("FIX recovery reply of " + std::to_string(length) +
                             " bytes is longer than the limit of " + std::to_string(cMaxReplyLength) + " bytes");
  }
  unit_.resize(4 + static_cast<std::size_t>(length));
  s.Read(unit_.data() + 4, length);
  return unit_;
}

void RecoveryClient::PrintReply(const std::string& text) {
  current_msg_.clear();
  current_msg_.emplace_back(0, text);
  if (with_timestamp_) current_msg_.emplace_front(9999, std::to_string(utils::timestamp_mcs()));
  if (Formatter()) formatter_->format(current_msg_);
}

void RecoveryClient::ReadAndDecode(Session& s) {
  for (;;) {
    const std::vector<char>& unit = ReadUnit(s);
    const DecodedReply msg = DecodeReply(unit.data(), unit.size(), registry_, format_, logger_);
    PrintReply(msg.text);
    if (IsLogout(msg) || stop_token_.stop_requested()) return;
  }
}

void RecoveryClient::ReadRaw(Session& s) {
  reply_.resize(cMaxLength);
  for (;;) {
    const std::size_t n = s.ReadSome(reply_.data(), reply_.size(), "read_some");
    if (n == 0) return;  // the server closed the connection
    out_stream_->write(reply_.data(), static_cast<std::streamsize>(n));
    out_stream_->flush();
    if (stop_token_.stop_requested()) return;
  }
}
