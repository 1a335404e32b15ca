// The bounds a templates file cannot talk its way past: how deep groups,
// sequences and template references nest, counted the same way at load (static
// references included) and in decoding (messages nested by dynamic references
// included), and how many instructions one template holds once its static
// references are resolved. Whatever a file asks for, it is refused at load
// with the template named, or it decodes and every walk of its messages runs
// on the smallest stack a thread may have.

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>
#include <exception>
#include <functional>
#include <sstream>
#include <string>

#include "fast/codecs/decoder.h"
#include "fast/common/exceptions.h"
#include "fast/messages/message_formatter.h"
#include "message_handlers/fix_msg_type.h"
#include "message_handlers/msg_formatter_json.h"
#include "support/fast_bytes.h"
#include "support/fast_test_encoder.h"
#include "support/json_check.h"

using fasttest::FastBytes;
using QuickFAST::DecodingError;
using QuickFAST::TemplateDefinitionError;
using QuickFAST::Codecs::BufferDataSource;
using QuickFAST::Codecs::Decoder;
using QuickFAST::Codecs::TemplateRegistry;
using QuickFAST::Messages::Message;

namespace {

constexpr unsigned kMax = TemplateRegistry::kMaxNesting;

// One level of `kind` around `inner`: a group ('g'), a sequence of one entry
// ('s'), or a static reference ('r') to a template of its own, L<n>, which
// holds `inner` and is added to `templates`. Nothing in it takes a presence
// bit, so a message of any depth is the two bytes C0 81 (template 1).
std::string level(char kind, const std::string& inner, std::string& templates, unsigned& next) {
  switch (kind) {
    case 'g':
      return "<group name=\"G\">" + inner + "</group>";
    case 's':
      return "<sequence name=\"S\"><length name=\"N\"><constant value=\"1\"/></length>" + inner + "</sequence>";
    default: {
      const std::string name = "L" + std::to_string(next);
      templates += "<template name=\"" + name + "\" id=\"" + std::to_string(100 + next++) + "\">" + inner +
                   "</template>";
      return "<templateRef name=\"" + name + "\"/>";
    }
  }
}

// Template 1, "Top", with the levels of `kinds` (outermost first) around
// `innermost`, and the templates its static references name.
std::string nested(const std::string& kinds, const std::string& innermost, const std::string& more = "") {
  std::string templates;
  unsigned next = 0;
  std::string body = innermost;
  for (auto k = kinds.rbegin(); k != kinds.rend(); ++k) body = level(*k, body, templates, next);
  return "<templates><template name=\"Top\" id=\"1\">" + body + "</template>" + templates + more + "</templates>";
}

// A chain of `n` templates C0 .. C<n-1>, each holding a group (when
// `grouped`) with a static reference to the next; written from C0 on, or from
// the last one back.
std::string chain(unsigned n, bool grouped, bool lastFirst) {
  std::string templates;
  for (unsigned j = 0; j < n; ++j) {
    const unsigned i = lastFirst ? n - 1 - j : j;
    std::string inner = i + 1 < n ? "<templateRef name=\"C" + std::to_string(i + 1) + "\"/>"
                                  : std::string("<uInt32 name=\"X\"><constant value=\"1\"/></uInt32>");
    if (grouped) inner = "<group name=\"G\">" + inner + "</group>";
    templates += "<template name=\"C" + std::to_string(i) + "\" id=\"" + std::to_string(i + 1) + "\">" + inner +
                 "</template>";
  }
  return "<templates>" + templates + "</templates>";
}

// The refusal of `xml`, or "accepted".
std::string refusal(const std::string& xml) {
  try {
    fasttest::parseTemplates(xml);
  } catch (const TemplateDefinitionError& e) {
    return e.what();
  }
  return "accepted";
}

std::string tooDeep(const std::string& name) {
  return "Template " + name + " nests groups, sequences and template references more than " +
         std::to_string(kMax) + " levels deep";
}

// Runs `work` on a thread with a 1 MB stack: none of the program's threads
// sets its own size, and 1 MB is the smallest default of the platforms it runs
// on. A walk that recursed without a bound would overflow it.
void onSmallStack(const std::function<void()>& work) {
  std::exception_ptr failure;
  boost::thread::attributes attributes;
  attributes.set_stack_size(1 << 20);
  boost::thread thread(attributes, [&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

TEST(FastNestingTest, TemplatesNestedPastTheBoundAreRefusedAtLoad) {
  const std::string x = "<uInt32 name=\"X\"><constant value=\"1\"/></uInt32>";
  const struct {
    const char* what;
    std::string xml;
    std::string result;
  } cases[] = {
      {"groups at the bound", nested(std::string(kMax, 'g'), x), "accepted"},
      {"groups past it", nested(std::string(kMax + 1, 'g'), x), tooDeep("Top")},
      {"sequences past it", nested(std::string(kMax + 1, 's'), x), tooDeep("Top")},
      // A static reference adds no level to messages, but it is a level of the
      // file: a chain of them is bounded like groups.
      {"static references at the bound", nested(std::string(kMax, 'r'), x), "accepted"},
      {"static references past it", nested(std::string(kMax + 1, 'r'), x), tooDeep("Top")},
      {"all three past it", nested("gsr" + std::string(kMax - 2, 'g'), x), tooDeep("Top")},
      // The same count whichever template the file gives first.
      {"a chain of references past it, referring templates first", chain(kMax + 2, false, false), tooDeep("C0")},
      {"the same chain, referred templates first", chain(kMax + 2, false, true), tooDeep("C0")},
      {"a chain at the bound, referred templates first", chain(kMax + 1, false, true), "accepted"},
      // Small templates, each a group with a static reference to the next,
      // nesting fifteen thousand levels from a few hundred kilobytes.
      {"fifteen thousand groups through references", chain(15000, true, false), tooDeep("C0")},
      // Here the first template past the bound is the 17th from the end.
      {"the same, referred templates first", chain(15000, true, true), tooDeep("C14983")},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.xml), c.result) << c.what;
}

// What the registry lets through decodes, and every walk of the decoded
// message (the text and JSON formatters, the FIX type look-up, a copy, a
// comparison, the destructors) runs on a small stack at the bound. Dynamic
// references nest messages below the template's levels: the decoder counts
// those too, against the same bound.
TEST(FastNestingTest, MessagesAtTheBoundDecodeAndAreWalkedOnASmallStack) {
  const std::string type = "<string name=\"MessageType\" id=\"35\"><constant value=\"5\"/></string>";
  const std::string ref = "<templateRef/>";
  const std::string inner = "<template name=\"In\" id=\"2\">";
  const struct {
    const char* what;
    std::string xml;
    std::string bytes;
    std::string result;  // the FIX type found, or the decoding error
  } cases[] = {
      {"groups", nested(std::string(kMax, 'g'), type), "\xc0\x81", "5"},
      {"groups and sequences", nested(std::string(kMax / 2, 'g') + std::string(kMax / 2, 's'), type), "\xc0\x81", ""},
      {"groups and static references", nested(std::string(kMax / 2, 'r') + std::string(kMax / 2, 'g'), type),
       "\xc0\x81", "5"},
      {"a nested message that reaches the bound",
       nested(std::string(kMax - 2, 'g'), ref, inner + "<group name=\"H\">" + type + "</group></template>"),
       "\xc0\x81\xc0\x82", "5"},
      {"a nested message that goes past it",
       nested(std::string(kMax - 2, 'g'), ref, inner + "<group name=\"H\"><group name=\"I\">" + type +
                                                   "</group></group></template>"),
       "\xc0\x81\xc0\x82", "Template references nested deeper than the decoder accepts"},
      {"nested messages alone past it", nested(std::string(), ref, "<template name=\"In\" id=\"2\">" + ref + "</template>"),
       "\xc0\x81" + [] {
         std::string b;
         for (unsigned i = 0; i <= kMax; ++i) b += "\xc0\x82";
         return b;
       }(),
       "Template references nested deeper than the decoder accepts"},
  };
  for (const auto& c : cases) {
    auto registry = fasttest::parseTemplates(c.xml);
    onSmallStack([&] {
      Decoder decoder(registry);
      BufferDataSource source(c.bytes.data(), c.bytes.size());
      Message message;
      try {
        decoder.decodeMessage(source, message);
      } catch (const DecodingError& e) {
        EXPECT_EQ(e.what(), c.result) << c.what;
        return;
      }
      EXPECT_EQ(FixMsgType(message), c.result) << c.what;
      std::ostringstream text;
      QuickFAST::Messages::MessageFormatter(text).formatMessage(message);
      EXPECT_NE(text.str().find("G[]:"), std::string::npos) << c.what;
      std::ostringstream json;
      {
        messages::MsgFormatterJSON formatter(json);
        formatter.format(message);
      }
      EXPECT_TRUE(testsupport::IsValidJson(json.str())) << c.what << ": " << json.str();
      const Message copy = message;
      EXPECT_TRUE(copy == message) << c.what;
    });
  }
}

// "Wide" refers N times, side by side, to a template of 40,960 instructions
// (B12: two references to B11, and so on down to B0's ten fields). The bound
// holds for the resolved template as a whole, and the count stops at the
// reference that passes it, before its fields are copied; a bound for all
// templates together holds the same way.
TEST(FastNestingTest, InstructionBoundHoldsForTheWholeResolvedTemplate) {
  // `others` more templates, O0 .. , refer once each to the same template.
  auto file = [](unsigned levels, unsigned wideRefs, bool lastFirst, unsigned others = 0) {
    std::string b0 = "<template name=\"B0\" id=\"1\">";
    for (int i = 0; i < 10; ++i) b0 += "<uInt32 name=\"F" + std::to_string(i) + "\"/>";
    b0 += "</template>";
    std::string templates;
    for (unsigned k = 1; k <= levels; ++k) {
      const std::string previous = "<templateRef name=\"B" + std::to_string(k - 1) + "\"/>";
      const std::string t = "<template name=\"B" + std::to_string(k) + "\" id=\"" + std::to_string(k + 1) + "\">" +
                            previous + previous + "</template>";
      templates = lastFirst ? t + templates : templates + t;
    }
    std::string wide = "<template name=\"Wide\" id=\"100\">";
    for (unsigned i = 0; i < wideRefs; ++i) wide += "<templateRef name=\"B" + std::to_string(levels) + "\"/>";
    wide += "</template>";
    for (unsigned i = 0; i < others; ++i) {
      wide += "<template name=\"O" + std::to_string(i) + "\" id=\"" + std::to_string(200 + i) +
              "\"><templateRef name=\"B" + std::to_string(levels) + "\"/></template>";
    }
    return "<templates>" + (lastFirst ? wide + templates + b0 : b0 + templates + wide) + "</templates>";
  };
  const std::string tooMany = " has more instructions than supported (" +
                              std::to_string(TemplateRegistry::kMaxInstructions) + ")";
  const struct {
    const char* what;
    std::string xml;
    std::string result;
  } cases[] = {
      {"two references", file(12, 2, false), "accepted"},  // 81,920 instructions
      {"three references", file(12, 3, false), "[ERR S1] Template Wide" + tooMany},
      {"forty references, referred templates first", file(12, 40, true), "[ERR S1] Template Wide" + tooMany},
      // Doubling down a chain: B14 is the first past the bound, whichever
      // template the file gives first.
      {"a doubling chain", file(30, 1, false), "[ERR S1] Template B14" + tooMany},
      {"a doubling chain, referred templates first", file(30, 1, true), "[ERR S1] Template B14" + tooMany},
      // Each template within the bound, all of them together past the
      // registry's: B0 to B12 hold 81,910, and each O 40,960 more.
      {"many templates referring to one", file(12, 1, false, 40),
       "[ERR S1] The templates hold more instructions than supported (" +
           std::to_string(TemplateRegistry::kMaxRegistryInstructions) + ") with template O3"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.xml), c.result) << c.what;
}
