#ifndef VESKAR_PLATFORM_GZIP_H_
#define VESKAR_PLATFORM_GZIP_H_

// Decoding of gzip bodies (RFC 1952) for the few peers whose compressed replies are
// read by hand rather than by the HTTP client. Pure and thread-safe.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace veskar::platform {

// The decoded bytes of a gzip stream (several members are read one after another).
// A bad header or a corrupt stream is a kDecode error whose text names zlib's reason
// ("gzip: invalid header"); a stream cut short is "unexpected EOF". Decoding stops with
// a kTooLarge error once more than `max_bytes` come out (zero: no cap), so a small
// compressed body cannot expand without bound.
Result<std::string> GunzipString(std::string_view data, std::size_t max_bytes);

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_GZIP_H_
