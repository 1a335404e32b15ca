#pragma once
// The decoding driver: for each message, the header analyzer takes what stands
// in front of it, the decoder decodes it and the builder hands it to the
// consumer. Receivers feed it whole buffers (datagrams) or a data source that
// pulls from a stream.
//
//   NoHeaderAnalyzer analyzer;
//   GenericMessageBuilder builder(consumer);            // template-id form
//   StreamingAssembler assembler(registry, analyzer, builder);
//   assembler.decoder().setResetOnMessage(true);
//   assembler.decodeBuffer(datagram, size);
//
// A DecodingError is reported to the consumer (reportDecodingError); the rest of
// that buffer or stream is dropped, since nothing tells where the next message
// starts, and the dictionaries are reset. Exceptions thrown by the consumer
// pass through to the caller.

#include <cstddef>

#include "fast/codecs/data_source.h"
#include "fast/codecs/decoder.h"
#include "fast/codecs/generic_message_builder.h"
#include "fast/codecs/header_analyzer.h"

namespace QuickFAST {
namespace Codecs {

class StreamingAssembler {
 public:
  // With waitForCompleteMessage false (the only mode) decoding pulls bytes from
  // the source as the decoder needs them.
  StreamingAssembler(TemplateRegistryPtr registry, HeaderAnalyzer& analyzer, GenericMessageBuilder& builder,
                     bool waitForCompleteMessage = false);

  Decoder& decoder() noexcept { return decoder_; }
  GenericMessageBuilder& builder() noexcept { return builder_; }
  MessageConsumer& consumer() noexcept { return builder_.consumer(); }

  // Decodes messages until the source ends (between messages, or inside a
  // header), a decoding error, or the consumer asks to stop. Returns false
  // when the consumer asked to stop.
  bool decodeSource(DataSource& source);
  // The same over one complete buffer.
  bool decodeBuffer(const unsigned char* data, std::size_t size);

  std::size_t messageCount() const noexcept { return messageCount_; }

 private:
  HeaderAnalyzer& analyzer_;
  GenericMessageBuilder& builder_;
  Decoder decoder_;
  bool waitForCompleteMessage_;
  std::size_t messageCount_ = 0;
};

}  // namespace Codecs
}  // namespace QuickFAST
