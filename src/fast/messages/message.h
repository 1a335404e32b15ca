#pragma once
// One decoded FAST message: a field set with the application type of its
// template. The decoder hands it to a MessageConsumer by reference; it is only
// valid during that call (the builder reuses it for the next message), so a
// consumer that keeps a message copies it.

#include "fast/messages/field_set.h"
#include "fast/messages/sequence.h"

namespace QuickFAST {
namespace Messages {

class Message : public FieldSet {
 public:
  Message() = default;
  explicit Message(std::size_t expectedFields) : FieldSet(expectedFields) {}
};

}  // namespace Messages
}  // namespace QuickFAST
