/*
 * Collects everything a QuickFAST decoder hands to its consumer, so a test can inspect it after
 * decoding. Messages are kept in messages with their template id, or 0 when the decoder calls the
 * overload without one. Errors and log texts go into separate lists, and started and stopped count
 * decoding runs. The public fields steer the decoder: consumeMessage returns false once stopAfter
 * messages are held, and both error reports return continueAfterError.
 */
#pragma once
// A FAST message consumer for tests: keeps a copy of every message with its
// template id and every reported error, and answers as told.

#include <string>
#include <utility>
#include <vector>

#include "fast/codecs/message_consumer.h"

namespace fasttest {

class RecordingConsumer : public QuickFAST::Codecs::MessageConsumer {
 public:
  // Only levels numerically at or below QF_LOG_WARNING are requested, so less severe logging is
  // never produced.
  bool wantLog(unsigned short level) override { return level <= QuickFAST::Common::Logger::QF_LOG_WARNING; }
  bool logMessage(unsigned short, const std::string& text) override {
    logs.push_back(text);
    return true;
  }
  bool reportDecodingError(const std::string& text) override {
    decodingErrors.push_back(text);
    return continueAfterError;
  }
  bool reportCommunicationError(const std::string& text) override {
    communicationErrors.push_back(text);
    return continueAfterError;
  }
  bool consumeMessage(QuickFAST::Messages::Message& message) override {
    messages.emplace_back(0, message);
    return messages.size() < stopAfter;
  }
  bool consumeMessage(QuickFAST::template_id_t id, QuickFAST::Messages::Message& message) override {
    messages.emplace_back(id, message);
    return messages.size() < stopAfter;
  }
  void decodingStarted() override { ++started; }
  void decodingStopped() override { ++stopped; }

  std::vector<std::pair<QuickFAST::template_id_t, QuickFAST::Messages::Message>> messages;
  std::vector<std::string> decodingErrors;
  std::vector<std::string> communicationErrors;
  std::vector<std::string> logs;
  // The largest size_t, so decoding never stops on message count unless a test lowers it.
  std::size_t stopAfter = static_cast<std::size_t>(-1);
  bool continueAfterError = false;
  int started = 0;
  int stopped = 0;
};

}  // namespace fasttest
