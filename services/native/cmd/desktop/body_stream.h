#ifndef VESKAR_SERVICES_NATIVE_CMD_DESKTOP_BODY_STREAM_H_
#define VESKAR_SERVICES_NATIVE_CMD_DESKTOP_BODY_STREAM_H_

// The GInputStream WebKit reads a streamed response from: a thin GIO face on a ByteQueue.
// Its reads block (GIO runs them on its own thread pool, never the main thread) until the
// handler writes, ends (a body cut short ends with a read error), or WebKit cancels the
// read. A cancelled read, a close or the last
// unref abandons the queue: that is how a page that stops a stream (AbortController, a
// navigation, a closed window) cancels the request's context. A plain pipe would tell the
// writer only at its next write, and a chat whose engine is still thinking writes nothing
// for minutes.

#include <memory>

#include "services/native/cmd/desktop/byte_queue.h"

typedef struct _GInputStream GInputStream;

namespace veskar::native::desktop {

// A new stream (the caller owns the reference) reading `queue`.
GInputStream* NewBodyStream(std::shared_ptr<ByteQueue> queue);

}  // namespace veskar::native::desktop

#endif  // VESKAR_SERVICES_NATIVE_CMD_DESKTOP_BODY_STREAM_H_
