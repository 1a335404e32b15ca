#pragma once
// The analyser of each incremental connection of a recovering feed: it hands
// the packet sequence number to the feed's recovery worker. All analysers of a
// feed share the worker and keep it alive together.

#include <memory>
#include <utility>

#include "message_handlers/market_data_packet_header.h"
#include "receivers/sbe/isbe_header_analyzer.h"

namespace receivers {

template <typename RestorerPtr>
class SBERecoveryHeaderAnalyzer : public ISBEHeaderAnalyzer {
 public:
  explicit SBERecoveryHeaderAnalyzer(RestorerPtr restorer) : restorer_(std::move(restorer)) {}

  bool analyzeHeader(const sbe::MarketDataPacketHeader& packet_header) override {
    if (!restorer_) return false;
    restorer_->SetSeqNum(packet_header.msg_seq_num);
    return true;
  }

 private:
  RestorerPtr restorer_;
};

}  // namespace receivers
