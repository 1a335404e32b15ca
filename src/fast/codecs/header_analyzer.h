#pragma once
// Handles whatever a feed puts in front of each FAST message (a length, a
// sequence number, a preamble). The assembler calls analyzeHeader before each
// message: false means the data ended inside the header and decoding stops;
// skip = true means the message is not decoded and blockSize bytes are skipped.

#include <cstddef>
#include <cstdint>

#include "fast/codecs/data_source.h"

namespace QuickFAST {
namespace Codecs {

class HeaderAnalyzer {
 public:
  virtual ~HeaderAnalyzer() = default;
  virtual bool analyzeHeader(DataSource& source, std::size_t& blockSize, bool& skip) = 0;
  virtual bool supportsSequenceNumber() const { return false; }
  virtual std::uint32_t getSequenceNumber(const unsigned char* /*header*/) const { return 0; }
  virtual void reset() {}
};

// Plain FAST: nothing in front of the messages.
class NoHeaderAnalyzer : public HeaderAnalyzer {
 public:
  bool analyzeHeader(DataSource& /*source*/, std::size_t& /*blockSize*/, bool& skip) override {
    skip = false;
    return true;
  }
};

}  // namespace Codecs
}  // namespace QuickFAST
