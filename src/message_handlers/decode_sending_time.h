#pragma once
// Time stamps of decoded FAST messages as decimal digits: a FIX SendingTime
// YYYYMMDDHHMMSSsss carried as an integer gives 17 digits.

#include <string>

#include "fast/messages/field_set.h"

// Sets `text` to the value of the named field written in decimal (an integer
// field) or to its bytes (a string field), and returns true; leaves `text`
// unchanged and returns false when the field is missing or of another type.
bool DecodeFieldDigits(const QuickFAST::Messages::FieldSet& fields, const QuickFAST::Messages::FieldIdentity& name,
                       std::string& text);

// The message's "SendingTime" into `sendingTime`; unchanged when it has none.
void DecodeSendingTime(const QuickFAST::Messages::FieldSet& message, std::string& sendingTime);
