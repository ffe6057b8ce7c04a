/*
 * Decodes one or more concatenated gzip members from an in-memory buffer with zlib. Output comes
 * out in 16 KiB batches and is appended to a string, with the byte cap checked before each append.
 * Once it is made, the decoder stream is held by a unique_ptr whose deleter ends and frees it on
 * every return.
 */
#include "platform/gzip.h"

#include <zlib.h>

#include <memory>

namespace veskar::platform {

namespace {

struct InflateEnd {
  void operator()(z_stream* zs) const {
    inflateEnd(zs);
    delete zs;
  }
};

}  // namespace

Result<std::string> GunzipString(std::string_view data, std::size_t max_bytes) {
  if (data.empty()) return Error("gzip: unexpected EOF", ErrorKind::kDecode);
  auto* raw = new z_stream{};
  // 16 on top of the window bits asks zlib for the gzip wrapper only.
  if (inflateInit2(raw, 16 + MAX_WBITS) != Z_OK) {
    delete raw;
    return Error("gzip: cannot start the decoder");
  }
  std::unique_ptr<z_stream, InflateEnd> zs(raw);
  zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs->avail_in = static_cast<uInt>(data.size());

  std::string out;
  char buffer[16384];
  for (;;) {
    zs->next_out = reinterpret_cast<Bytef*>(buffer);
    zs->avail_out = sizeof buffer;
    int rc = inflate(zs.get(), Z_NO_FLUSH);
    std::size_t produced = sizeof buffer - zs->avail_out;
    // The cap is checked before the append: with max_bytes 100 and 90 bytes already out, a batch
    // of 20 fails, and the string never grows past 90.
    if (max_bytes > 0 && out.size() + produced > max_bytes) {
      return Error("gzip: decoded body exceeds " + std::to_string(max_bytes) + " bytes",
                   ErrorKind::kTooLarge);
    }
    out.append(buffer, produced);
    if (rc == Z_STREAM_END) {
      if (zs->avail_in == 0) return out;
      // Another member follows (concatenated gzip files decode as one).
      if (inflateReset(zs.get()) != Z_OK) return Error("gzip: cannot restart the decoder");
      continue;
    }
    if (rc == Z_DATA_ERROR) {
      std::string reason = zs->msg != nullptr ? zs->msg : "corrupt data";
      return Error("gzip: " + reason, ErrorKind::kDecode);
    }
    // Z_BUF_ERROR means zlib could make no progress. Z_OK with the input spent and nothing
    // produced means the data stopped before the stream's end.
    if (rc == Z_BUF_ERROR || (rc == Z_OK && zs->avail_in == 0 && produced == 0)) {
      return Error("gzip: unexpected EOF", ErrorKind::kDecode);
    }
    if (rc != Z_OK) return Error("gzip: decoder failed", ErrorKind::kDecode);
  }
}

}  // namespace veskar::platform
