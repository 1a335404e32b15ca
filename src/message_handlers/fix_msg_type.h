#pragma once
// The FIX message type (MsgType, tag 35) of a decoded FAST message, wherever
// its templates put it: the first text field (an ascii or unicode string; a
// byte vector is not text) with the id 35, else the first text field named
// "MessageType", looked for in the message's own fields, then in its groups
// and the messages a dynamic template reference nests in it, in order, each
// searched the same way. Sequence entries are never searched: a type there is
// an entry's, not the message's. Both the recovery client (Logon answer, the
// server's Logout) and the message interpreter's logout count go by it.
//
//   FixMsgType(message) == "5"   // a FIX Logout; "5X" is not one

#include <string>

#include "fast/messages/field_set.h"

// Empty when the message has no such field.
std::string FixMsgType(const QuickFAST::Messages::FieldSet& message);
