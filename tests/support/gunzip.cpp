#include "support/gunzip.h"

#include <zlib.h>

namespace testsupport {

Gunzipped Gunzip(const std::string& compressed) {
  Gunzipped result;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return result;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  char buf[65536];
  int rc = Z_OK;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    result.bytes.append(buf, sizeof buf - z.avail_out);
    // A member ended: the next one, if any, starts right behind it, as gzip -d
    // reads them.
    if (rc == Z_STREAM_END && z.avail_in > 0) {
      if (inflateReset(&z) != Z_OK) break;
      continue;
    }
    if (rc != Z_OK) break;
  }
  result.complete = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return result;
}

}  // namespace testsupport
