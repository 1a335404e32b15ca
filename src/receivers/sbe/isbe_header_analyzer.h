#pragma once
// What is done with the packet header of every incremental packet the live
// decoder prints: nothing, or (for a recovering feed) learning its newest
// sequence number.

namespace sbe {
struct MarketDataPacketHeader;
}

namespace receivers {

class ISBEHeaderAnalyzer {
 public:
  virtual ~ISBEHeaderAnalyzer() = default;
  // Called on the network thread, after decoding and before printing; the
  // caller does not look at the result.
  virtual bool analyzeHeader(const sbe::MarketDataPacketHeader& header) = 0;
};

}  // namespace receivers
