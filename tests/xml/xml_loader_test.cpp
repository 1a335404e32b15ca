// The safe way into TinyXML: texts that crash it or make it read past its
// buffer are parsed from padded buffers or refused before it recurses.

#include "xml/xml_loader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fast/codecs/xml_template_parser.h"
#include "fast/common/exceptions.h"
#include "support/guarded_buffer.h"
#include "support/loopback.h"

namespace {

std::string Nested(int depth, const std::string& open = "<a>", const std::string& close = "</a>") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The text parsed from padding that ends flush against an inaccessible page:
// one byte read past the padding ends the test program.
bool ParseGuarded(const std::string& text, TiXmlEncoding encoding, std::string& error) {
  const testsupport::GuardedBuffer buffer(text + std::string(xml::kPadding, '\0'));
  TiXmlDocument doc;
  return xml::ParsePadded(doc, buffer.data(), encoding, error);
}

TEST(XmlLoader, UTF8LeadBytesAtTheEndStayInsideThePadding) {
  // A lead byte steps TinyXML over the terminating zero; each text ends in
  // another place the step starts from (text, attribute value, entity, CDATA, name).
  const std::string texts[] = {
      "\xef\xbb\xbf<configuration><a>&a\xf0os",
      "\xef\xbb\xbf<configuration><a>\xf0",
      "\xef\xbb\xbf<configuration><a x=\"\xf0",
      "\xef\xbb\xbf<configuration><a x='&#x\xf4",
      "\xef\xbb\xbf<configuration><![CDATA[\xe0",
      "\xef\xbb\xbf<configuration><a\xf0",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><c>\xf3\xf3",
  };
  for (const TiXmlEncoding encoding : {TIXML_ENCODING_UNKNOWN, TIXML_ENCODING_UTF8}) {
    for (const std::string& text : texts) {
      std::string error;
      EXPECT_FALSE(ParseGuarded(text, encoding, error)) << text;
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(XmlLoader, NestingBeyondTheBoundIsRefusedBeforeTinyXMLRecurses) {
  struct Case {
    std::string text;
    TiXmlEncoding encoding;
    bool accepted;
  } cases[] = {
      {Nested(1), TIXML_ENCODING_UNKNOWN, true},
      {Nested(xml::kMaxDepth), TIXML_ENCODING_UNKNOWN, true},
      {Nested(xml::kMaxDepth + 1), TIXML_ENCODING_UNKNOWN, false},
      {Nested(xml::kMaxDepth + 1, "<a x='1'>"), TIXML_ENCODING_UTF8, false},
      {"<c>" + Nested(50000) + "</c>", TIXML_ENCODING_UNKNOWN, false},
      // Siblings are not nesting.
      {"<c>" + Repeat("<a/><b></b>", 5000) + "</c>", TIXML_ENCODING_UNKNOWN, true},
      // Tags inside comments, CDATA and attribute values are not elements...
      {"<c><!--" + Repeat("<a>", 5000) + "-->" + "<![CDATA[" + Repeat("<a>", 5000) + "]]><d v=\"" +
           Repeat("&lt;a>", 500) + "\"/></c>",
       TIXML_ENCODING_UNKNOWN, true},
      // ...nor do end tags there close any.
      {"<c>" + Repeat("<a><!-- </a> -->", xml::kMaxDepth + 1), TIXML_ENCODING_UNKNOWN, false},
      {"<c>" + Repeat("<a><![CDATA[</a>]]>", xml::kMaxDepth + 1), TIXML_ENCODING_UNKNOWN, false},
      // In UTF-8 a lead byte swallows the "<" of what follows it, so the
      // element stays open; read byte by byte the same text is flat.
      {"<c>" + Repeat("<a>\xc3</a>", xml::kMaxDepth + 1), TIXML_ENCODING_UTF8, false},
  };
  for (const Case& c : cases) {
    std::string error;
    const bool accepted = ParseGuarded(c.text, c.encoding, error);
    EXPECT_EQ(accepted && error.empty(), c.accepted) << c.text.substr(0, 80) << ": " << error;
    if (!c.accepted) {
      EXPECT_EQ(error, "Elements nested deeper than 256 levels") << c.text.substr(0, 80);
    }
  }
}

TEST(XmlLoader, TheMeasuredDepthIsTheDepthTinyXMLBuilds) {
  struct Case {
    std::string text;
    TiXmlEncoding encoding;
    int depth;
  } cases[] = {
      {"", TIXML_ENCODING_UNKNOWN, 0},
      {"<?xml version='1.0'?><!-- c --><a/>", TIXML_ENCODING_UNKNOWN, 1},
      {"<a><b><c/></b><b><c><d/></c></b></a>", TIXML_ENCODING_UNKNOWN, 4},
      {"<a><b>text<c x='&lt;d>'>more</c></b>", TIXML_ENCODING_UNKNOWN, 3},  // unclosed: where the parse got
      {"<a><b></a>", TIXML_ENCODING_UNKNOWN, 2},
      {"<a>\xc3</a><b/>", TIXML_ENCODING_UTF8, 2},
      {"<a>\xc3</a><b/>", TIXML_ENCODING_LEGACY, 1},
  };
  for (const Case& c : cases) {
    const std::string padded = c.text + std::string(xml::kPadding, '\0');
    EXPECT_EQ(xml::NestingDepth(padded.c_str(), c.encoding), c.depth) << c.text;
  }
}

TEST(XmlLoader, FilesAreReadLikeLoadFile) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "crlf.xml", "<a>\r\n<b>x\r\ny\rz</b></a>\r\n");
  TiXmlDocument doc;
  std::string error;
  ASSERT_TRUE(xml::LoadXmlFile(doc, (dir / "crlf.xml").string(), error)) << error;
  EXPECT_STREQ(doc.RootElement()->FirstChildElement("b")->GetText(), "x y z");

  TiXmlDocument missing;
  EXPECT_FALSE(xml::LoadXmlFile(missing, (dir / "absent.xml").string(), error));
  EXPECT_EQ(error, "Failed to open file");

  // A device that never ends is not read without end.
  TiXmlDocument endless;
  EXPECT_FALSE(xml::LoadXmlFile(endless, "/dev/zero", error));
  EXPECT_EQ(error, "File larger than 64 MiB");

  testsupport::WriteFile(dir / "empty.xml", "");
  TiXmlDocument empty;
  EXPECT_FALSE(xml::LoadXmlFile(empty, (dir / "empty.xml").string(), error));
  EXPECT_EQ(error, "Error document empty.");
}

TEST(XmlLoader, TheTemplatesReaderRefusesWhatWouldCrashTinyXML) {
  // The configuration reader's refusals are in its own tests.
  const std::string texts[] = {
      "<templates>" + Nested(50000, "<template name='T' id='1'><group name='g'>", "</group></template>") +
          "</templates>",
      "<templates><template name=\"T\" id=\"1\"><string name=\"S\"><constant value=\"a&a\xf0os",
      "<templates><template name=\"T\" id=\"1\"><string name=\"S\"/>\xf4",
  };
  for (const std::string& text : texts) {
    std::istringstream in(text);
    try {
      QuickFAST::Codecs::XMLTemplateParser().parse(in);
      ADD_FAILURE() << "accepted " << text.substr(0, 60);
    } catch (const QuickFAST::TemplateDefinitionError& e) {
      EXPECT_STREQ(e.what(), "[ERR S1] Can't read XML templates.");
    }
  }
  // Nesting within the bound still parses: 100 levels reach the templates,
  // which refuse groups nested that deep for a bound of their own; as many
  // levels as templates may have give a registry.
  auto parse = [](int depth) {
    std::istringstream nested("<templates><template name='T' id='1'>" +
                              Nested(depth, "<group name='g'>", "</group>") + "</template></templates>");
    return QuickFAST::Codecs::XMLTemplateParser().parse(nested);
  };
  try {
    parse(100);
    ADD_FAILURE() << "100 nested groups accepted";
  } catch (const QuickFAST::TemplateDefinitionError& e) {
    EXPECT_EQ(std::string(e.what()).find("Template T nests groups"), 0u) << e.what();
  }
  EXPECT_EQ(parse(QuickFAST::Codecs::TemplateRegistry::kMaxNesting)->templates().size(), 1u);
}

}  // namespace
