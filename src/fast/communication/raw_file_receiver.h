#pragma once
// Feeds a FAST stream (a file, a string stream, a socket stream) to an
// assembler on the calling thread.
//
//   RawFileReceiver receiver(in);
//   if (!receiver.start(assembler, 1, 2)) ...;   // false: stream not good
//   receiver.run();                              // to the end of the stream
//
// The stream is read in pieces of the buffer size, one read per piece; a read
// that yields nothing, or a stream no longer good after a read, ends the input.

#include <atomic>
#include <cstddef>
#include <istream>
#include <vector>

#include "fast/codecs/data_source.h"
#include "fast/codecs/streaming_assembler.h"

namespace QuickFAST {
namespace Communication {

class RawFileReceiver {
 public:
  explicit RawFileReceiver(std::istream& stream);

  // Prepares bufferCount buffers of bufferSize bytes (at least one of one
  // byte) and calls the consumer's decodingStarted; false, and nothing
  // prepared, when the stream is not in a good state.
  bool start(Codecs::StreamingAssembler& assembler, std::size_t bufferSize = 1400, std::size_t bufferCount = 2);
  // Decodes until the input ends, the assembler cannot go on or stop() is
  // called. Does nothing unless started.
  void run();
  // Ends run() after the current piece and calls the consumer's decodingStopped.
  void stop();

 private:
  class StreamSource : public Codecs::DataSource {
   public:
    explicit StreamSource(RawFileReceiver& owner) : owner_(owner) {}

   protected:
    bool getBuffer(const unsigned char*& buffer, std::size_t& size) override;

   private:
    RawFileReceiver& owner_;
  };

  std::istream& stream_;
  Codecs::StreamingAssembler* assembler_ = nullptr;
  std::vector<std::vector<unsigned char>> buffers_;
  std::size_t nextBuffer_ = 0;
  bool ended_ = false;
  std::atomic<bool> stopping_{false};
};

}  // namespace Communication
}  // namespace QuickFAST
