#pragma once
// A market-data session as an exchange sends it, over the exchange-style
// templates (tests/data/fast/exchange_templates.xml): a logon, then mostly
// incremental refreshes of four or five entries with prices that move by
// small steps, among heartbeats, status messages, snapshots, security
// definitions, envelopes nesting other messages, the odd Reset, and a logout
// at the end. The same seed gives the same session.
//
//   auto registry = fasttest::loadExchangeTemplates();   // Reset template marked
//   fasttest::Encoder encoder(registry);
//   for (const auto& m : fasttest::exchangeSession(3000)) bytes += encoder.encode(m.id, m.fields);

#include <cstddef>
#include <vector>

#include "support/fast_test_encoder.h"

namespace fasttest {

struct SessionMessage {
  QuickFAST::template_id_t id;
  Fields fields;
};

// The exchange-style templates, with the "Reset" template marked to reset.
QuickFAST::Codecs::TemplateRegistryPtr loadExchangeTemplates();

// `count` messages (at least two: the logon and the logout). With
// `refreshesOnly` every message between them is an incremental refresh.
std::vector<SessionMessage> exchangeSession(std::size_t count, unsigned seed = 1, bool refreshesOnly = false);

}  // namespace fasttest
