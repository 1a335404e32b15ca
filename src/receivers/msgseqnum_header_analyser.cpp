#include "receivers/msgseqnum_header_analyser.h"

bool MsgSeqNumHeaderAnalyser::analyzeHeader(QuickFAST::Codecs::DataSource& source, std::size_t& /*blockSize*/,
                                            bool& skip) {
  skip = false;
  for (std::size_t i = 0; i < headerSize_; ++i) {
    unsigned char byte;
    if (!source.getByte(byte)) return false;
  }
  // A header with nothing behind it (an empty reply unit) ends the data as
  // quietly as a cut header does, rather than as a truncated message.
  return source.bytesAvailable();
}
