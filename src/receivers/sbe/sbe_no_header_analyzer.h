#pragma once
// The analyser of every connection that feeds no recovery worker.

#include "receivers/sbe/isbe_header_analyzer.h"

namespace receivers {

class SBENoHeaderAnalyzer : public ISBEHeaderAnalyzer {
 public:
  bool analyzeHeader(const sbe::MarketDataPacketHeader&) override { return true; }
};

}  // namespace receivers
