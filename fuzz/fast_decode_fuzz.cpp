// Arbitrary bytes through the FAST decoding chain over the shared test
// templates with a template of every type and operator, or over the
// exchange-style templates (static and dynamic template references, decimals
// with individual operators, typeRef in sequences, namespaced keys, lengths
// sharing uInt32 entries): every input must end in messages or a reported
// decoding error, never a crash, a read outside the input or an unbounded
// allocation. The first byte picks the set-up. Seeds: fuzz/corpus/fast_decode
// (messages of every shared template and exchange sessions, plain and behind
// 4-byte lengths, under several set-ups).

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "fast/codecs/streaming_assembler.h"
#include "fast/codecs/xml_template_parser.h"
#include "fast/communication/raw_file_receiver.h"
#include "fast/messages/message_formatter.h"
#include "message_handlers/fix_msg_type.h"

using namespace QuickFAST;

namespace {

const char* kAllTypes = R"(<templates>
  <template name="All" id="50">
    <int32 name="I32"/><int32 name="I32o" presence="optional"><copy/></int32>
    <uInt32 name="U32"><increment/></uInt32><uInt64 name="U64o" presence="optional"><delta value="9"/></uInt64>
    <int64 name="I64"><default value="-1"/></int64><uInt32 name="Uc" presence="optional"><constant value="2"/></uInt32>
    <decimal name="D" presence="optional"><delta/></decimal><decimal name="Dc"><copy value="1.5"/></decimal>
    <string name="A" presence="optional"><tail/></string><string name="Ad"><delta/></string>
    <string name="U" charset="unicode" presence="optional"><copy/></string>
    <byteVector name="B" presence="optional"><delta/></byteVector><byteVector name="Bt"><tail value="00"/></byteVector>
    <sequence name="S" presence="optional"><length name="N"><increment/></length>
      <uInt32 name="E"><copy/></uInt32>
      <group name="G" presence="optional"><int64 name="GI"><delta/></int64>
        <sequence name="Inner"><uInt32 name="C"><constant value="4"/></uInt32></sequence>
      </group>
    </sequence>
  </template>
  <template name="Features" id="51" dictionary="type"><typeRef name="F"/>
    <decimal name="P" presence="optional"><exponent><copy/></exponent><mantissa><delta/></mantissa></decimal>
    <decimal name="Q"><exponent><increment value="-3"/></exponent><mantissa><copy key="K" keyNs="a"/></mantissa></decimal>
    <uInt32 name="K" ns="b"><copy key="N"/></uInt32>
    <sequence name="L" presence="optional"><typeRef name="Leg"/><length name="N"><copy/></length>
      <uInt64 name="D"><delta/></uInt64><templateRef/>
    </sequence>
    <templateRef name="All"/>
  </template>
</templates>)";

Codecs::TemplateRegistryPtr markReset(const Codecs::TemplateRegistryPtr& registry) {
  Codecs::TemplatePtr reset;
  if (registry->findNamedTemplate("Reset", "", reset)) reset->setReset(true);
  return registry;
}

Codecs::TemplateRegistryPtr loadRegistry(const char* file) {
  std::ifstream in(std::string(TIDEWATCH_SOURCE_DIR) + "/tests/data/fast/" + file, std::ios::binary);
  Codecs::TemplateRegistryPtr registry = Codecs::XMLTemplateParser().parse(in);
  if (std::string(file) != "templates.xml") return markReset(registry);
  std::istringstream all(kAllTypes);
  Codecs::TemplateRegistryPtr more = Codecs::XMLTemplateParser().parse(all);
  for (const Codecs::TemplatePtr& t : more->templates()) registry->addTemplate(t);
  registry->finalize();
  return markReset(registry);
}

// Walks every decoded message through the text form, so every value is read.
class WalkingConsumer : public Codecs::MessageConsumer {
 public:
  bool wantLog(unsigned short) override { return true; }
  bool logMessage(unsigned short, const std::string&) override { return true; }
  bool reportDecodingError(const std::string&) override { return goOn; }
  bool reportCommunicationError(const std::string&) override { return goOn; }
  bool consumeMessage(Messages::Message& message) override { return consumeMessage(0, message); }
  bool consumeMessage(template_id_t, Messages::Message& message) override {
    out.str("");
    formatter.formatMessage(message);
    std::uint64_t v;
    message.getUnsignedInteger(Messages::FieldIdentity("MsgSeqNum"), v);
    // The FIX type is looked for through groups and nested messages.
    FixMsgType(message);
    return true;
  }
  void decodingStarted() override {}
  void decodingStopped() override {}

  bool goOn = true;
  std::ostringstream out;
  Messages::MessageFormatter formatter{out};
};

class SkipFour : public Codecs::HeaderAnalyzer {
 public:
  bool analyzeHeader(Codecs::DataSource& source, std::size_t&, bool& skip) override {
    skip = false;
    unsigned char b;
    for (int i = 0; i < 4; ++i) {
      if (!source.getByte(b)) return false;
    }
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Codecs::TemplateRegistryPtr shared = loadRegistry("templates.xml");
  static const Codecs::TemplateRegistryPtr exchange = loadRegistry("exchange_templates.xml");
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const Codecs::TemplateRegistryPtr& registry = (mode & 32) != 0 ? exchange : shared;
  ++data;
  --size;
  WalkingConsumer consumer;
  consumer.goOn = (mode & 1) != 0;
  Codecs::GenericMessageBuilder builder(consumer, (mode & 2) != 0);
  Codecs::NoHeaderAnalyzer none;
  SkipFour four;
  Codecs::HeaderAnalyzer& analyzer = (mode & 4) != 0 ? static_cast<Codecs::HeaderAnalyzer&>(four) : none;
  Codecs::StreamingAssembler assembler(registry, analyzer, builder);
  assembler.decoder().setResetOnMessage((mode & 8) != 0);
  // Keeps each run quick; the bound itself (a floor plus a share per input
  // byte) is what is under test.
  assembler.decoder().setMaxMessageBytes(std::size_t{1} << 20);
  if ((mode & 16) != 0) {
    // A stream read in small pieces, as the recovery decoder reads its replies.
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Communication::RawFileReceiver receiver(in);
    if (receiver.start(assembler, 1 + (mode >> 6), 2)) receiver.run();
  } else {
    assembler.decodeBuffer(data, size);
  }
  return 0;
}
