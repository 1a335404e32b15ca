#pragma once
// The FIX recovery client of the FAST-encoded feeds and the FIX framing it
// speaks: it sends FIXT.1.1 session messages (Logon, market-data request,
// Logout) and reads length-framed FAST messages back.
//
//   RecoveryClient client(config, std::ofstream("replay.json"), false, logger);
//   client.SetStopToken(stop);
//   client.Request("100", "200", true);   // one connection per range

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fast/codecs/template_registry.h"
#include "log/lock_logger.h"
#include "message_handlers/msg_formatter.h"
#include "recovery/fix_tags.h"
#include "recovery/tcp_session.h"
#include "stoppable.h"

struct FeedhoundConfig;
struct DecodedReply;  // recovery/message_decoder.h

// The checksum of `buf`: the byte sum modulo 256 as exactly three digits.
std::string CalcCheckSum(const std::string& buf);

// Frames one outgoing message and returns its wire text. `body` holds the
// fields in wire order, each preceded by one SOH and none after the last (a
// Logout is SOH "35=5"), so its length is the FIX BodyLength. `message` holds
// the same fields as pairs; it gains (8, "FIXT.1.1") and (9, length) in front
// and (10, checksum) at the end.
std::string ComposeFixMessage(const std::string& body, fix_message_t& message);

// Whether a message of the decoded reply has the FIX message type `msg_type`
// exactly ("A" is not "AE"). The type is the message's own, whatever the
// output format: a text value that looks like one in the printed reply counts
// for nothing.
bool IsMessage(const DecodedReply& reply, char msg_type);
inline bool IsLogon(const DecodedReply& reply) { return IsMessage(reply, 'A'); }
inline bool IsLogout(const DecodedReply& reply) { return IsMessage(reply, '5'); }

class RecoveryClient : public Stoppable {
 public:
  struct Config {
    std::string templates_path;  // FAST templates file (XML)
    std::string ip_address;      // server host name or address
    int32_t port = 0;
    std::string format;          // "json", "ts-json" (json, every message time-stamped) or "quickfast"
    std::string user_name;       // Username (553) of the Logon
    std::string passwd;          // Password (554) of the Logon; printed as "***"
    recovery::TcpDeadlines deadlines;
    recovery::NameLookup lookup;  // how a host name is looked up; empty, the system's way
  };
  // The Logon's user name and password for the command-line form.
  struct Credentials {
    std::string user_name;
    std::string passwd;
  };

  // A reply unit announcing more bytes than this is refused, not allocated.
  static constexpr uint32_t cMaxReplyLength = 1u << 20;
  static constexpr std::size_t cMaxLength = 0x10000;

  // Prints to `out` when it is open, else to standard output. Throws
  // std::invalid_argument for another format, and the templates parser's
  // error when the templates file cannot be read. With
  // "json" the output is one JSON array, opened with the first decoded
  // exchange and closed when the client goes: "[]" when no message came (a
  // refused connection, a client never asked), unless raw bytes were copied
  // to it, which are then all it holds.
  RecoveryClient(const Config& config, std::ofstream&& out, bool with_timestamp, Log::Logger& logger);
  // The server from `tcp_recovery_config_.address_` ("host:port"; else
  // "Bad IP address, port!", after which "json" has printed "[]"), the
  // templates from `multicast_config_`, the format from `output_file_format_`,
  // printing to standard output.
  RecoveryClient(const FeedhoundConfig& config, Log::Logger& logger, const Credentials& credentials = {});
  // The output stream lives on the heap, so a moved client keeps printing to
  // it; the moved-from client prints to standard output and has no formatter.
  RecoveryClient(RecoveryClient&& other) noexcept;
  RecoveryClient& operator=(RecoveryClient&&) = delete;
  RecoveryClient(const RecoveryClient&) = delete;
  RecoveryClient& operator=(const RecoveryClient&) = delete;
  ~RecoveryClient();

  // One exchange for the range (decimal texts, sent as they are). With
  // `isDecode` every message sent and received is printed through the
  // formatter; without it the server's bytes are copied unchanged. Socket
  // failures are boost::system::system_error ("resolve", "connect", "write",
  // "read", "read_some"). A stop request while looking the server up,
  // connecting or logging on, or
  // on the raw road, ends the exchange at once by closing the connection.
  // Once logged on, the decoding road prints the reply in hand (a wait for
  // the next one ends at once), then sends its Logout and closes. Once a stop
  // was requested, a connection that ends (the server's reset racing the
  // stop) or a Logout that cannot be written ends the exchange as quietly as
  // any stop; a failure seen before the stop request stays an error.
  void Request(const std::string& beginSeqNo, const std::string& endSeqNo, bool isDecode);

 private:
  using Session = recovery::TcpSession;

  // Runs a construction step; when it throws, "json" has printed "[]".
  template <typename Setup>
  void JsonEvenIfThrows(Setup&& setup);
  void InitFormatter(const std::string& format, std::ostream& out);
  // The formatter, made on first use, so that an output that only ever gets
  // raw bytes holds exactly those bytes; none for a format without one.
  messages::MsgFormatter* Formatter();
  void SendLogon(Session& s, bool isDecode);
  void SendMDRequest(Session& s, const std::string& beginSeqNo, const std::string& endSeqNo, bool isDecode);
  void SendLogout(Session& s, bool isDecode);
  // Sends `fields` (tag, value) as one framed message; prints it with the
  // values of `masked` tags replaced by "***".
  void Send(Session& s, fix_message_t fields, bool isDecode, int masked = -1);
  // One reply unit: its 4-byte little-endian length and that many bytes.
  const std::vector<char>& ReadUnit(Session& s);
  void PrintReply(const std::string& text);
  // Replies until the server's Logout or a stop request.
  void ReadAndDecode(Session& s);
  void ReadRaw(Session& s);

  std::string ipAddress_;
  std::string port_;
  std::string userName_;
  std::string passwd_;
  recovery::TcpDeadlines deadlines_;
  recovery::NameLookup lookup_;
  QuickFAST::Codecs::TemplateRegistryPtr registry_;
  std::vector<char> unit_;                 // the reply unit being read
  std::vector<char> reply_;                // raw copying buffer, cMaxLength bytes
  std::unique_ptr<std::ofstream> out_;     // the owner's output file (may be closed)
  std::ostream* out_stream_;               // *out_ when open, else standard output
  bool with_timestamp_;
  Log::Logger& logger_;
  std::string format_;
  bool formatterMade_ = false;
  bool rawOutput_ = false;  // a raw exchange was asked for: the output holds no JSON
  // After out_: it writes its closing text before the file goes.
  std::unique_ptr<messages::MsgFormatter> formatter_;
  fix_message_t current_msg_;
};

// The 4-byte little-endian length at the front of a reply unit.
uint32_t DecodeLength(const std::vector<char>& unit);
