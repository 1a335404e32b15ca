#pragma once
// The plain text form of a decoded message, for people and for simple tests:
//
//    Type: ns.MDIncRefresh MessageType[35]=X MsgSeqNum[34]=12
//   MDEntries: NoMDEntries[268]=2
//     [0] MDUpdateAction[279]=0 MDEntryPx[270]=123.45
//     [1] MDUpdateAction[279]=2 MDEntryPx[270]=99
//   <line end and the current indentation>
//
// " Type: " and the application type (behind its namespace and a dot) come
// first when the message has one; scalar fields are name[id]=value separated
// by one blank; each sequence entry and group starts an indented line; byte
// vectors and bit maps print as hex.

#include <cstddef>
#include <ostream>

#include "fast/messages/message.h"

namespace QuickFAST {
namespace Messages {

class MessageFormatter {
 public:
  explicit MessageFormatter(std::ostream& out) : out_(out) {}

  void formatMessage(const Message& message);

 private:
  void formatFields(const FieldSet& fields);
  void formatField(const MessageField& member);
  void displayFieldValue(const Field& field);
  void newline();
  void separate();

  std::ostream& out_;
  std::size_t indent_ = 0;
  bool lineStarted_ = false;
  bool afterBlock_ = false;
};

}  // namespace Messages
}  // namespace QuickFAST
