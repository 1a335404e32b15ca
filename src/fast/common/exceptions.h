#pragma once
// Errors of the FAST layer. Errors that the FAST standard names carry its code
// in front ("[ERR D9] ..."), so a log line tells which rule was broken.

#include <stdexcept>
#include <string>

namespace QuickFAST {

// A templates file that cannot be read or does not describe valid templates.
class TemplateDefinitionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes that do not decode with the templates: truncated input, an unknown
// template id, an overlong or overflowing integer, a missing mandatory value.
class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value the encoder cannot express with the template (test encoder only).
class EncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The library was called in a way it does not support.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace QuickFAST
