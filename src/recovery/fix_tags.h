#pragma once
// FIX messages as the recovery client sends them and prints them: an ordered
// list of (tag, value) pairs, and the names under which the known tags print.

#include <list>
#include <map>
#include <string>
#include <utility>

// One FIX message in wire order. Two tags never reach the wire: 0 holds the
// decoded text of a server reply and 9999 a local time stamp.
using fix_message_t = std::list<std::pair<int, std::string>>;

struct fix_tag {
  std::string name_;  // the name the tag prints under
  bool is_number_;    // the value prints as a bare number rather than as text
};

// Every tag the recovery client produces. Only looked up, never changed.
extern const std::map<int, fix_tag> fix_tags;

// The field delimiter of the FIX wire text.
inline constexpr char cSOH = '\x01';
