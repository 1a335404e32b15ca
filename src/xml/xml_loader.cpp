#include "xml/xml_loader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

#include "stoppable.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace xml {

namespace {

// Walks a text the way TinyXML's document and element parsers do, with an
// explicit stack of open elements instead of recursion. Everything that does
// not nest (names, attributes, text, comments, CDATA, declarations, unknown
// tags) is read by TinyXML's own code, so both see the same structure; only
// the element loop is ours. Derived from TiXmlElement for the library's
// protected readers and its node identification.
class DepthProbe : public TiXmlElement {
 public:
  DepthProbe() : TiXmlElement("") {}

  int Measure(const char* p, TiXmlEncoding encoding, int limit) {
    deepest_ = 0;
    limit_ = limit;
    if (p == nullptr || *p == 0) return 0;
    if (encoding == TIXML_ENCODING_UNKNOWN) {
      const auto* u = reinterpret_cast<const unsigned char*>(p);
      if (u[0] == 0xef && u[1] == 0xbb && u[2] == 0xbf) {  // the UTF-8 byte order mark
        encoding = TIXML_ENCODING_UTF8;
      }
    }
    p = SkipWhiteSpace(p, encoding);
    while (p != nullptr && *p != 0) {
      std::unique_ptr<TiXmlNode> node(Identify(p, encoding));
      if (!node) break;
      p = node->ToElement() != nullptr ? Element(p, encoding) : node->Parse(p, nullptr, encoding);
      if (deepest_ > limit_) break;
      // A declaration names the encoding of the rest, as the document sees it.
      if (encoding == TIXML_ENCODING_UNKNOWN && node->ToDeclaration() != nullptr) {
        const char* named = node->ToDeclaration()->Encoding();
        encoding = *named == 0 || StringEqual(named, "UTF-8", true, TIXML_ENCODING_UNKNOWN) ||
                           StringEqual(named, "UTF8", true, TIXML_ENCODING_UNKNOWN)
                       ? TIXML_ENCODING_UTF8
                       : TIXML_ENCODING_LEGACY;
      }
      p = SkipWhiteSpace(p, encoding);
    }
    return deepest_;
  }

 private:
  // One element at `p` with everything inside it; returns where the library's
  // element parser would stop, or null where it would fail (or too deep).
  const char* Element(const char* p, TiXmlEncoding encoding) {
    std::vector<std::string> endTags;  // of the elements whose content is being read
    for (;;) {
      // A start tag; the library has already recursed into it.
      deepest_ = std::max(deepest_, static_cast<int>(endTags.size()) + 1);
      if (deepest_ > limit_) return nullptr;
      p = SkipWhiteSpace(p, encoding);
      if (p == nullptr || *p != '<') return nullptr;
      std::string name;
      p = ReadName(SkipWhiteSpace(p + 1, encoding), &name, encoding);
      if (p == nullptr || *p == 0) return nullptr;
      bool empty = false;
      p = Attributes(p, encoding, empty);
      if (p == nullptr) return nullptr;
      if (!empty) endTags.push_back("</" + name);
      // Content up to the next child element, closing elements as their end tags come.
      for (;;) {
        if (endTags.empty()) return p;
        p = Content(p, encoding);
        if (p == nullptr || *p == 0) return nullptr;
        if (!StringEqual(p, "</", false, encoding)) break;  // a child element starts here
        const std::string& endTag = endTags.back();
        if (!StringEqual(p, endTag.c_str(), false, encoding)) return nullptr;
        p = SkipWhiteSpace(p + endTag.size(), encoding);
        if (p == nullptr || *p != '>') return nullptr;
        ++p;
        endTags.pop_back();
      }
    }
  }

  // The attributes of a start tag up to its "/>" (`empty`) or ">"; returns the
  // position behind it, or null.
  const char* Attributes(const char* p, TiXmlEncoding encoding, bool& empty) {
    std::set<std::string> names;
    for (;;) {
      p = SkipWhiteSpace(p, encoding);
      if (p == nullptr || *p == 0) return nullptr;
      empty = *p == '/';
      if (empty) return p[1] == '>' ? p + 2 : nullptr;
      if (*p == '>') return p + 1;
      TiXmlAttribute attribute;
      p = attribute.Parse(p, nullptr, encoding);
      if (p == nullptr || *p == 0) return nullptr;
      // A repeated attribute name fails the element.
      if (!names.insert(attribute.NameTStr()).second) return nullptr;
    }
  }

  // Text, comments and the like inside an element, up to the next "</" or the
  // next child element's "<" (or the end of the text, or null on failure).
  const char* Content(const char* p, TiXmlEncoding encoding) {
    const char* withWhiteSpace = p;
    p = SkipWhiteSpace(p, encoding);
    while (p != nullptr && *p != 0) {
      if (*p != '<') {
        TiXmlText text("");
        p = text.Parse(IsWhiteSpaceCondensed() ? p : withWhiteSpace, nullptr, encoding);
      } else if (StringEqual(p, "</", false, encoding)) {
        return p;
      } else {
        std::unique_ptr<TiXmlNode> node(Identify(p, encoding));
        if (!node) return nullptr;
        if (node->ToElement() != nullptr) return p;
        p = node->Parse(p, nullptr, encoding);
      }
      withWhiteSpace = p;
      p = SkipWhiteSpace(p, encoding);
    }
    return p;
  }

  int deepest_ = 0;
  int limit_ = kMaxDepth;
};

std::string TooLarge() { return "File larger than " + std::to_string(kMaxFileSize >> 20) + " MiB"; }

#ifdef _WIN32

bool ReadWholeFile(const std::string& path, std::string& text, std::string& error, std::stop_token) {
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in.is_open()) {
    error = "Failed to open file";
    return false;
  }
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileSize) {
      error = TooLarge();
      return false;
    }
  }
  return true;
}

#else

// Reads the file at `path` whole. A FIFO is opened without waiting for its
// writer and then waited for in steps, so a stop request ends the wait
// (StopRequested); a device or a pipe named by mistake is not read without
// end (kMaxFileSize).
bool ReadWholeFile(const std::string& path, std::string& text, std::string& error, std::stop_token stop) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "Failed to open file";
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  const bool fifo = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
  // Anything else is read as usual, waiting where it waits.
  if (!fifo) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  char chunk[65536];
  for (;;) {
    short events = POLLIN;
    if (fifo) {
      if (stop.stop_requested()) throw StopRequested();
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      events = ready.revents;
    }
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
      if (text.size() > kMaxFileSize) {
        error = TooLarge();
        return false;
      }
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) {
      error = std::string("Failed to read file: ") + std::strerror(errno);
      return false;
    }
    // A FIFO reads as ended also before its first writer came; it has ended
    // once poll says its writers hung up.
    if (!fifo || (events & POLLHUP) != 0) return true;
  }
}

#endif

std::string DepthRefusal() {
  return "Elements nested deeper than " + std::to_string(kMaxDepth) + " levels";
}

}  // namespace

int NestingDepth(const char* padded, TiXmlEncoding encoding, int limit) {
  return DepthProbe().Measure(padded, encoding, limit);
}

bool ParsePadded(TiXmlDocument& doc, const char* padded, TiXmlEncoding encoding, std::string& error) {
  if (NestingDepth(padded, encoding) > kMaxDepth) {
    error = DepthRefusal();
    return false;
  }
  doc.Parse(padded, nullptr, encoding);
  if (doc.Error()) {
    error = doc.ErrorDesc();
    return false;
  }
  return true;
}

bool ParseXml(TiXmlDocument& doc, std::string_view text, TiXmlEncoding encoding, std::string& error) {
  std::string padded;
  padded.reserve(text.size() + kPadding);
  padded.assign(text);
  padded.append(kPadding, '\0');
  return ParsePadded(doc, padded.c_str(), encoding, error);
}

bool LoadXmlFile(TiXmlDocument& doc, const std::string& path, std::string& error, std::stop_token stop) {
  std::string text;
  if (!ReadWholeFile(path, text, error, stop)) return false;
  // Line ends as LoadFile makes them: "\r\n" and a lone "\r" become "\n".
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      text[out++] = '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      text[out++] = text[i];
    }
  }
  text.resize(out);
  return ParseXml(doc, text, TIXML_DEFAULT_ENCODING, error);
}

}  // namespace xml
