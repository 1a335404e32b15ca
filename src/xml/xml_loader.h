#pragma once
// The one way this program hands XML to TinyXML: the configuration reader and
// the FAST templates reader both load through here.
//
// TinyXML is not safe on hostile input by itself: it parses one element per
// level of recursion (a few tens of thousands of nested elements overflow the
// stack), and on a UTF-8 lead byte it steps a whole character ahead, so a lead
// byte just before the end of the text steps over the terminating zero and
// reads on past the buffer. So the text is always parsed from a buffer of our
// own that ends in kPadding zero bytes, and its nesting depth is measured
// first, without recursion, by the same rules TinyXML parses with; a document
// nested deeper than kMaxDepth never reaches the recursive parser.
//
//   TiXmlDocument doc;
//   std::string error;
//   if (!xml::LoadXmlFile(doc, path, error)) throw std::runtime_error(path + ": " + error);

#include <tinyxml.h>

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

namespace xml {

// Far deeper than any configuration or templates file, far shallower than the
// stack allows.
inline constexpr int kMaxDepth = 256;
// Zero bytes behind the text: a UTF-8 character is at most 4 bytes, so a step
// lands at most 3 bytes past the first zero, and the few bytes TinyXML peeks
// ahead from there are zeros too.
inline constexpr std::size_t kPadding = 16;

// Files are small; one beyond this is refused rather than read into memory.
inline constexpr std::size_t kMaxFileSize = std::size_t{64} << 20;

// Reads the file at `path` and parses it as TinyXML's LoadFile does (line ends
// made "\n", encoding from the byte order mark or the declaration). False with
// `error` set (TinyXML's description, "Failed to open file", the size or the
// depth refusal) when it cannot be loaded. A FIFO (or a pipe, -c <(...)) is
// read once its writer sends; while it waits, a stop requested on `stop`
// throws StopRequested.
bool LoadXmlFile(TiXmlDocument& doc, const std::string& path, std::string& error, std::stop_token stop = {});

// Parses `text` (up to its first zero byte, as TinyXML reads) with `encoding`.
bool ParseXml(TiXmlDocument& doc, std::string_view text, TiXmlEncoding encoding, std::string& error);

// The same on a buffer the caller has padded: the text, then kPadding zero
// bytes (the first of them ends the text).
bool ParsePadded(TiXmlDocument& doc, const char* padded, TiXmlEncoding encoding, std::string& error);

// The deepest element nesting TinyXML would reach parsing `padded` with
// `encoding`, found without recursion; stops counting once it passes `limit`
// (the result is then limit + 1). The fuzzers compare it with the document.
int NestingDepth(const char* padded, TiXmlEncoding encoding, int limit = kMaxDepth);

}  // namespace xml
