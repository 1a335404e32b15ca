#pragma once
// What receives decoded messages. The decoding driver calls consumeMessage for
// every message (the form with the template id when the message builder is in
// its template-id form), reports errors through the Logger side, and calls
// decodingStarted / decodingStopped around a run. A false answer asks the
// driver to stop.

#include "fast/common/logger.h"
#include "fast/common/types.h"
#include "fast/messages/message.h"

namespace QuickFAST {
namespace Codecs {

class MessageConsumer : public Common::Logger {
 public:
  ~MessageConsumer() override = default;
  virtual bool consumeMessage(Messages::Message& message) = 0;
  virtual bool consumeMessage(template_id_t templateId, Messages::Message& message) = 0;
  virtual void decodingStarted() = 0;
  virtual void decodingStopped() = 0;
};

}  // namespace Codecs
}  // namespace QuickFAST
