#pragma once
// Base of everything that feeds a formatter: the shared formatter and the
// shared extra-data buffer it prints ahead of each packet.

#include <memory>

#include "message_handlers/msg_formatter.h"
#include "receivers/msg_exdata_buffer.h"

namespace messages {

class SensorMessageConsumer {
 public:
  SensorMessageConsumer() = default;
  explicit SensorMessageConsumer(const std::shared_ptr<MsgFormatter>& formatter) : formatter_(formatter) {}
  virtual ~SensorMessageConsumer() = default;

  void SetExDataBuffer(const std::shared_ptr<receivers::MsgExDataBuffer>& buffer) { exdata_buffer_ = buffer; }
  void SetFormatter(const std::shared_ptr<MsgFormatter>& formatter) { formatter_ = formatter; }

 protected:
  std::shared_ptr<receivers::MsgExDataBuffer> exdata_buffer_;
  std::shared_ptr<MsgFormatter> formatter_;
};

}  // namespace messages
