/*
 * Decodes a source message by message. For each one the header analyzer runs first, then either a
 * block is skipped or the message is decoded into the builder's reused message and delivered.
 */
#include "fast/codecs/streaming_assembler.h"

#include "fast/common/exceptions.h"

namespace QuickFAST {
namespace Codecs {

StreamingAssembler::StreamingAssembler(TemplateRegistryPtr registry, HeaderAnalyzer& analyzer,
                                       GenericMessageBuilder& builder, bool waitForCompleteMessage)
    : analyzer_(analyzer),
      builder_(builder),
      decoder_(std::move(registry)),
      waitForCompleteMessage_(waitForCompleteMessage) {
  (void)waitForCompleteMessage_;
}

bool StreamingAssembler::decodeSource(DataSource& source) {
  while (source.bytesAvailable()) {
    // Kept to detect a skip that consumed nothing.
    std::size_t before = source.consumed();
    std::size_t blockSize = 0;
    bool skip = false;
    // Data ending inside a header counts as an ordinary end, not a stop request.
    if (!analyzer_.analyzeHeader(source, blockSize, skip)) return true;
    if (skip) {
      std::string ignored;
      source.getBytes(blockSize, ignored);
      // A header that neither reads nor skips anything would loop forever.
      if (source.consumed() == before) return true;
      continue;
    }
    template_id_t id;
    try {
      id = decoder_.decodeMessage(source, builder_.message());
    } catch (const DecodingError& e) {
      // A failed message may leave dictionaries half updated. The rest of the source is abandoned,
      // and the consumer's answer becomes the result.
      decoder_.reset();
      return consumer().reportDecodingError(e.what());
    }
    // Counts decoded messages only, not skipped blocks.
    ++messageCount_;
    if (!builder_.deliver(id)) return false;
  }
  return true;
}

bool StreamingAssembler::decodeBuffer(const unsigned char* data, std::size_t size) {
  BufferDataSource source(data, size);
  return decodeSource(source);
}

}  // namespace Codecs
}  // namespace QuickFAST
