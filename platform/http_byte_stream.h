#ifndef VESKAR_PLATFORM_HTTP_BYTE_STREAM_H_
#define VESKAR_PLATFORM_HTTP_BYTE_STREAM_H_

// A request whose reply body is handed on as it arrives, byte for byte (no line cutting,
// no cap on a line), so a relay can pass any reply through while holding only what one
// read brought. Everything else is as HttpClient::DoStream: the client's options, the
// errors, the status and headers handed over before the first body byte.

#include <functional>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http_client.h"

namespace veskar::platform {

// Takes the next bytes of the body; false stops the transfer, and the call then returns
// the response so far, without error.
using ByteHandler = std::function<bool(std::string_view bytes)>;

struct ByteStreamHandlers {
  // As StreamHandlers::on_headers: false reads the rest of the body whole instead.
  std::function<bool(int status, const HeaderMap& headers)> on_headers;
  ByteHandler on_bytes;
};

Result<HttpResponse> DoStreamBytes(const HttpClient& client, const Context& ctx,
                                   const HttpRequest& request, const ByteStreamHandlers& handlers);

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_HTTP_BYTE_STREAM_H_
