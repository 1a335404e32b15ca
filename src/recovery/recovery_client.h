#pragma once
// The FIX recovery client of the FAST-encoded feeds and the FIX framing it
// speaks: it sends FIXT.1.1 session messages and reads length-framed FAST
// messages back.

#include <string>

#include "recovery/fix_tags.h"

// The checksum of `buf`: the byte sum modulo 256 as exactly three digits.
std::string CalcCheckSum(const std::string& buf);

// Frames one outgoing message and returns its wire text. `body` holds the
// fields in wire order, each preceded by one SOH and none after the last (a
// Logout is SOH "35=5"), so its length is the FIX BodyLength. `message` holds
// the same fields as pairs; it gains (8, "FIXT.1.1") and (9, length) in front
// and (10, checksum) at the end.
std::string ComposeFixMessage(const std::string& body, fix_message_t& message);

// Whether the decoded reply text `s` shows the FIX message type `msg_type`:
// with the "json" format a member "MessageType": "<type>", with any other a
// field "[35]=<type>" followed by a blank, a line end or nothing. The type
// must match exactly ("A" does not match "AE").
bool IsMessage(const std::string& format, const std::string& s, char msg_type);
inline bool IsLogon(const std::string& format, const std::string& s) { return IsMessage(format, s, 'A'); }
inline bool IsLogout(const std::string& format, const std::string& s) { return IsMessage(format, s, '5'); }
