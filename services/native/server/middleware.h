#ifndef VESKAR_SERVICES_NATIVE_SERVER_MIDDLEWARE_H_
#define VESKAR_SERVICES_NATIVE_SERVER_MIDDLEWARE_H_

// The five layers every request passes, outermost first:
//  1. RequestID: the request's X-Request-Id, or a process-unique id. Kept with the
//     request only; never sent back.
//  2. ClientAddress: the first of True-Client-IP, X-Real-IP and the first entry of
//     X-Forwarded-For that parses as an IP address replaces the remote address; without
//     one, the transport's address loses its port. Rate limits key on the result, so one
//     client cannot count as many by changing its source port.
//  3. Recoverer: a handler that throws is stopped, logged with a stack trace, and
//     answered 500 when nothing was written yet; the service goes on.
//  4. Compress: gzip (preferred) or deflate at level 5 for text, JSON, script and SVG
//     replies, decided when the header goes out. An event stream is never compressed,
//     and a flush passes through the compressor, so streamed lines still arrive one by one.
//  5. CORS: pages on http://localhost:<port> and http://127.0.0.1:<port> may read replies
//     (only a test socket is reachable that way; the window's requests have no Origin).
// Each returns a router Middleware; all are stateless apart from the id counter.

#include <string>
#include <string_view>

#include "platform/log.h"
#include "services/native/web/router.h"

namespace veskar::native::server {

web::Middleware RequestID();
web::Middleware ClientAddress();
web::Middleware Recoverer(platform::Logger log);
web::Middleware Compress();
web::Middleware CORS();

// The coding Compress would use for this Accept-Encoding: "gzip", "deflate" or "".
std::string PickEncoding(std::string_view accept_encoding);
// True for the media types Compress handles (parameters after ";" ignored).
bool IsCompressibleType(std::string_view content_type);
// True for "http://localhost:<digits>" and "http://127.0.0.1:<digits>".
bool IsAllowedOrigin(std::string_view origin);

}  // namespace veskar::native::server

#endif  // VESKAR_SERVICES_NATIVE_SERVER_MIDDLEWARE_H_
