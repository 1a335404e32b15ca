// The templates file parser and the registry.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fast/codecs/xml_template_parser.h"
#include "fast/common/exceptions.h"
#include "support/fast_test_encoder.h"

using QuickFAST::TemplateDefinitionError;
using QuickFAST::Codecs::FieldOp;
using QuickFAST::Codecs::TemplateCPtr;
using QuickFAST::Codecs::TemplatePtr;
namespace ValueType = QuickFAST::ValueType;

// Checks the shared templates file from the test support: how many templates it holds, the fields
// of template id 1 taken by position, and lookups by id and by name, including ones that must
// miss.
TEST(FastTemplatesTest, SharedTemplatesFileParses) {
  auto registry = fasttest::loadTemplates();
  EXPECT_EQ(registry->size(), 7u);
  TemplateCPtr md;
  ASSERT_TRUE(registry->getTemplate(1, md));
  EXPECT_EQ(md->getTemplateName(), "MDIncRefresh");
  EXPECT_EQ(md->getApplicationType(), "MDIncRefresh");
  // Fields are picked by their position in the template, so reordering the fields in the XML moves
  // MsgSeqNum away from index 3 and breaks these checks.
  const auto& seqNum = md->fields[3];
  EXPECT_EQ(seqNum.identity->name(), "MsgSeqNum");
  EXPECT_EQ(seqNum.identity->id(), "34");
  EXPECT_EQ(seqNum.type, ValueType::UINT32);
  EXPECT_EQ(seqNum.op, FieldOp::INCREMENT);
  const auto& entries = md->fields[5];
  EXPECT_EQ(entries.type, ValueType::SEQUENCE);
  // A sequence's length field carries its own identity, with the name and id taken from the XML.
  EXPECT_EQ(entries.length->identity->name(), "NoMDEntries");
  EXPECT_EQ(entries.length->identity->id(), "268");
  // The sequence body is expected to need a presence map, as its fields use operators such as
  // increment.
  EXPECT_TRUE(entries.body->needsPresenceMap());

  TemplatePtr reset;
  ASSERT_TRUE(registry->findNamedTemplate("Reset", "", reset));
  EXPECT_EQ(reset->getId(), 120u);
  EXPECT_FALSE(reset->getReset());
  // A change made through the pointer found by name must be seen through findTemplate(120), so the
  // test expects both lookups to reach one registered template.
  reset->setReset(true);
  EXPECT_TRUE(registry->findTemplate(120)->getReset());
  // Lookup by name also compares the namespace, so the same name under "other" misses.
  EXPECT_FALSE(registry->findNamedTemplate("Reset", "other", reset));
  EXPECT_FALSE(registry->getTemplate(77, md));
}

// templateNs on the root element sets the templates' namespace and ns sets the default for fields,
// while typeRef gives the application type and its namespace.
TEST(FastTemplatesTest, NamespacesAndInheritance) {
  auto registry = fasttest::parseTemplates(R"(<?xml version="1.0"?>
    <fast:templates xmlns:fast="http://www.fixprotocol.org/ns/fast/td/1.1" templateNs="tns" ns="fns">
      <fast:template name="T" id="9"><fast:typeRef name="Quote" ns="app"/>
        <fast:uInt32 name="A" id="1"/>
        <fast:string name="B" ns="other"><fast:copy key="K" dictionary="mine"/></fast:string>
      </fast:template>
    </fast:templates>)");
  TemplatePtr t;
  ASSERT_TRUE(registry->findNamedTemplate("T", "tns", t));
  EXPECT_EQ(t->getApplicationType(), "Quote");
  EXPECT_EQ(t->getApplicationTypeNamespace(), "app");
  // Field A has no ns of its own and takes the root's "fns"; field B's own ns "other" wins over
  // it.
  EXPECT_EQ(t->fields[0].identity->getNamespace(), "fns");
  EXPECT_EQ(t->fields[1].identity->getNamespace(), "other");
  // The copy operator's key and dictionary attributes are kept on the field.
  EXPECT_EQ(t->fields[1].key, "K");
  EXPECT_EQ(t->fields[1].dictionaryName, "mine");
}

// Each row pairs malformed XML with a fragment that the error text must contain, such as an error
// code alone or a full message.
TEST(FastTemplatesTest, BadTemplatesAreRefused) {
  struct Row {
    const char* xml;
    const char* error;
  };
  const Row rows[] = {
      {"", "[ERR S1] Can't read XML templates."},
      {"<templates><template", "[ERR S1] Can't read XML templates."},
      {"<templates><template name=\"T\"/></templates>", "[ERR S1] Template T has no valid id"},
      {"<templates><template name=\"T\" id=\"1\"/><template name=\"U\" id=\"1\"/></templates>", "Duplicate template id 1"},
      {"<templates><template name=\"T\" id=\"1\"><string name=\"F\"><increment/></string></template></templates>", "[ERR S2]"},
      {"<templates><template name=\"T\" id=\"1\"><uInt32 name=\"F\"><tail/></uInt32></template></templates>", "[ERR S2]"},
      {"<templates><template name=\"T\" id=\"1\"><uInt32 name=\"F\"><copy value=\"x\"/></uInt32></template></templates>", "[ERR S3]"},
      {"<templates><template name=\"T\" id=\"1\"><uInt32 name=\"F\"><copy value=\"4294967296\"/></uInt32></template></templates>", "[ERR S3]"},
      {"<templates><template name=\"T\" id=\"1\"><uInt32 name=\"F\"><constant/></uInt32></template></templates>", "[ERR S4]"},
      {"<templates><template name=\"T\" id=\"1\"><uInt32 name=\"F\"><default/></uInt32></template></templates>", "[ERR S5]"},
      {"<templates><template name=\"T\" id=\"1\"><templateRef name=\"U\"/></template></templates>",
       "[ERR D8] Template T refers to unknown template U"},
      {"<templates><template name=\"T\" id=\"1\"><templateRef name=\"U\"/></template>"
       "<template name=\"U\" id=\"2\"><templateRef name=\"T\"/></template></templates>",
       "refers to itself"},
      {"<templates><template name=\"T\" id=\"1\"><templateRef name=\"U\" templateNs=\"x\"/></template>"
       "<template name=\"U\" id=\"2\"/></templates>",
       "[ERR D8]"},
      {"<templates><template name=\"T\" id=\"1\"><string name=\"F\"><constant value=\"\xC3\xA9t\xC3\xA9\"/></string>"
       "</template></templates>",
       "[ERR S3]"},
      {"<templates><template name=\"T\" id=\"1\"><decimal name=\"F\"><copy/><exponent/></decimal></template></templates>",
       "[ERR S1]"},
      {"<templates><template name=\"T\" id=\"1\"><decimal name=\"F\"><exponent><copy value=\"64\"/></exponent>"
       "</decimal></template></templates>",
       "[ERR S3]"},
      {"<templates><template name=\"T\" id=\"1\"><float name=\"F\"/></template></templates>", "Unknown element <float>"},
  };
  // A row that parses without throwing is reported as accepted; an exception of any other type
  // escapes the loop and fails the test.
  for (const Row& r : rows) {
    try {
      fasttest::parseTemplates(r.xml);
      ADD_FAILURE() << r.xml << ": accepted";
    } catch (const TemplateDefinitionError& e) {
      // The check is a substring search, so "[ERR S2]" matches any message carrying that code.
      EXPECT_NE(std::string(e.what()).find(r.error), std::string::npos) << r.xml << ": " << e.what();
    }
  }
}

TEST(FastTemplatesTest, AsciiInitialValuesAreSevenBit) {
  // Unicode strings take any UTF-8; ascii ones take 7-bit text only.
  auto registry = fasttest::parseTemplates(
      "<templates><template name=\"T\" id=\"1\"><string name=\"U\" charset=\"unicode\"><constant value=\"\xC3\xA9\"/>"
      "</string><string name=\"A\"><constant value=\"e~\"/></string></template></templates>");
  // The unicode field keeps its constant's bytes exactly as written in the XML.
  EXPECT_EQ(registry->findTemplate(1)->fields[0].initialString, "\xC3\xA9");
  // "e~" holds only 7-bit characters, so the ascii field accepts it unchanged.
  EXPECT_EQ(registry->findTemplate(1)->fields[1].initialString, "e~");
}

TEST(FastTemplatesTest, UnreadableStreamIsRefused) {
  // The path cannot be opened, so parse receives a stream that is already in a failed state.
  std::ifstream missing("/nonexistent/templates.xml", std::ios::binary);
  QuickFAST::Codecs::XMLTemplateParser parser;
  // The inner try checks the exact message and rethrows it, so EXPECT_THROW still sees a
  // TemplateDefinitionError.
  EXPECT_THROW(
      {
        try {
          parser.parse(missing);
        } catch (const TemplateDefinitionError& e) {
          // A stream that cannot be read gives the same S1 message as empty or truncated XML.
          EXPECT_STREQ(e.what(), "[ERR S1] Can't read XML templates.");
          throw;
        }
      },
      TemplateDefinitionError);
}
