#pragma once
// The consumer a live FAST feed's decoder talks to: it forwards everything to
// the real consumer (a gap hunter, a message interpreter), but an error ends
// only what it spoiled, never the feed's reception. A datagram that does not
// decode costs that datagram; a failed receive (the receiver arms the next
// one once this returns) is reported once per run of failures, as the VELTA
// receiver does.

#include <string>

#include "fast/codecs/message_consumer.h"

namespace receivers {

class KeepReceiving : public QuickFAST::Codecs::MessageConsumer {
 public:
  explicit KeepReceiving(QuickFAST::Codecs::MessageConsumer& target) : target_(target) {}

  bool wantLog(unsigned short level) override { return target_.wantLog(level); }
  bool logMessage(unsigned short level, const std::string& text) override { return target_.logMessage(level, text); }
  bool reportDecodingError(const std::string& text) override {
    target_.reportDecodingError(text);
    return true;
  }
  bool reportCommunicationError(const std::string& text) override {
    if (!failing_) target_.reportCommunicationError(text);
    failing_ = true;
    return true;
  }
  bool consumeMessage(QuickFAST::Messages::Message& message) override {
    failing_ = false;
    return target_.consumeMessage(message);
  }
  bool consumeMessage(QuickFAST::template_id_t id, QuickFAST::Messages::Message& message) override {
    failing_ = false;
    return target_.consumeMessage(id, message);
  }
  void decodingStarted() override { target_.decodingStarted(); }
  void decodingStopped() override { target_.decodingStopped(); }

 private:
  QuickFAST::Codecs::MessageConsumer& target_;
  bool failing_ = false;  // a failed receive was reported and no message came since
};

}  // namespace receivers
