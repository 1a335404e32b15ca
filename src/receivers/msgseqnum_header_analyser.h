#pragma once
// Skips the fixed-size header in front of every FAST message of a stream (in
// the FIX recovery replies, the 4-byte length of the unit). It reads no
// sequence number from it, whatever its name suggests.

#include <cstddef>

#include "fast/codecs/header_analyzer.h"

class MsgSeqNumHeaderAnalyser : public QuickFAST::Codecs::HeaderAnalyzer {
 public:
  explicit MsgSeqNumHeaderAnalyser(std::size_t size) : headerSize_(size) {}

  // Discards headerSize_ bytes; false when the data ends before they are all
  // there or right after them (decoding stops there, without an error).
  bool analyzeHeader(QuickFAST::Codecs::DataSource& source, std::size_t& blockSize, bool& skip) override;

 private:
  std::size_t headerSize_;
};
