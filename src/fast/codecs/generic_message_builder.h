#pragma once
// Builds message objects for a consumer: the decoder fills the builder's
// message, then the builder hands it over. In the template-id form (the
// default) the consumer's consumeMessage(templateId, message) is called,
// otherwise consumeMessage(message). The one message object is reused for
// every message, so consumers see it only during their call.

#include "fast/codecs/message_consumer.h"

namespace QuickFAST {
namespace Codecs {

class GenericMessageBuilder {
 public:
  explicit GenericMessageBuilder(MessageConsumer& consumer, bool templateIdForm = true)
      : consumer_(consumer), templateIdForm_(templateIdForm) {}

  MessageConsumer& consumer() noexcept { return consumer_; }
  // The message the decoder fills next.
  Messages::Message& message() noexcept { return message_; }
  // Hands the filled message to the consumer; returns its answer.
  bool deliver(template_id_t templateId) {
    return templateIdForm_ ? consumer_.consumeMessage(templateId, message_) : consumer_.consumeMessage(message_);
  }

 private:
  MessageConsumer& consumer_;
  bool templateIdForm_;
  Messages::Message message_;
};

}  // namespace Codecs
}  // namespace QuickFAST
