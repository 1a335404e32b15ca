#pragma once
// Shared by the XML harnesses: the input is parsed through the safe loader
// from a buffer whose padding ends flush against an inaccessible page, so a
// read past the padding (by our code or by TinyXML, which no sanitizer
// watches) crashes at once; and the depth the loader measured before the
// parse must be the depth of the document TinyXML built, or the bound in
// front of its recursion would not hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/guarded_buffer.h"
#include "xml/xml_loader.h"

namespace fuzzing {

// The deepest element nesting of what TinyXML built, walked without recursion.
inline int DocumentDepth(const TiXmlNode& root) {
  int deepest = 0;
  std::vector<std::pair<const TiXmlNode*, int>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    for (const TiXmlNode* c = node->FirstChild(); c != nullptr; c = c->NextSibling()) {
      const int d = depth + (c->ToElement() != nullptr ? 1 : 0);
      if (d > deepest) deepest = d;
      todo.emplace_back(c, d);
    }
  }
  return deepest;
}

inline void CheckLoader(const uint8_t* data, size_t size, TiXmlEncoding encoding) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.append(xml::kPadding, '\0');
  const testsupport::GuardedBuffer buffer(text);
  const int measured = xml::NestingDepth(buffer.data(), encoding);
  TiXmlDocument doc;
  std::string error;
  const bool loaded = xml::ParsePadded(doc, buffer.data(), encoding, error);
  if (measured > xml::kMaxDepth) {
    if (loaded || doc.FirstChild() != nullptr) {
      std::fprintf(stderr, "a document deeper than the bound was parsed\n");
      std::abort();
    }
    return;
  }
  const int built = DocumentDepth(doc);
  if (built != measured) {
    std::fprintf(stderr, "measured depth %d, TinyXML built depth %d\n", measured, built);
    std::abort();
  }
}

// The readers' Error lines go to std::cerr; a fuzzer would print one per input.
inline void QuietStandardError() {
  static std::ostringstream sink;
  std::cerr.rdbuf(sink.rdbuf());
  sink.str("");
}

}  // namespace fuzzing
