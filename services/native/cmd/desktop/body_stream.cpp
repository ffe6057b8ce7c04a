#include "services/native/cmd/desktop/body_stream.h"

#include <gio/gio.h>

#include <new>

using veskar::native::desktop::ByteQueue;

// GObject allocates the instance; the C++ member is built in init and destroyed in finalize.
struct VeskarBodyStream {
  GInputStream parent;
  std::shared_ptr<ByteQueue> queue;
};
struct VeskarBodyStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(VeskarBodyStream, veskar_body_stream, G_TYPE_INPUT_STREAM)

namespace {

VeskarBodyStream* Self(GInputStream* stream) {
  return G_TYPE_CHECK_INSTANCE_CAST(stream, veskar_body_stream_get_type(), VeskarBodyStream);
}

void WakeReader(GCancellable*, gpointer queue) { static_cast<ByteQueue*>(queue)->Wake(); }

gssize ReadBody(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                GError** error) {
  ByteQueue& queue = *Self(stream)->queue;
  gulong handler = 0;
  if (cancellable != nullptr) {
    handler = g_cancellable_connect(cancellable, G_CALLBACK(WakeReader), &queue, nullptr);
  }
  auto result = queue.Read(static_cast<char*>(buffer), count, [cancellable] {
    return cancellable != nullptr && g_cancellable_is_cancelled(cancellable);
  });
  // Outside the queue's lock: disconnecting waits for a callback that may be running.
  if (handler != 0) g_cancellable_disconnect(cancellable, handler);
  switch (result.status) {
    case ByteQueue::ReadStatus::kData:
      return static_cast<gssize>(result.bytes);
    case ByteQueue::ReadStatus::kEnd:
      return 0;
    case ByteQueue::ReadStatus::kFailed:
      // The handler could not complete the body: the page's read fails, so a cut reply
      // never passes for a whole one.
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "body stream: reply cut short");
      return -1;
    case ByteQueue::ReadStatus::kInterrupted:
      // WebKit cancels its read only when the load stops: the page is gone.
      queue.Abandon();
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CANCELLED, "body stream: read cancelled");
      return -1;
    case ByteQueue::ReadStatus::kAbandoned:
      break;
  }
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CLOSED, "body stream: closed");
  return -1;
}

gboolean CloseBody(GInputStream* stream, GCancellable*, GError**) {
  Self(stream)->queue->Abandon();
  return TRUE;
}

void FinalizeBody(GObject* object) {
  auto* self = G_TYPE_CHECK_INSTANCE_CAST(object, veskar_body_stream_get_type(), VeskarBodyStream);
  if (self->queue) self->queue->Abandon();
  self->queue.~shared_ptr();
  G_OBJECT_CLASS(veskar_body_stream_parent_class)->finalize(object);
}

}  // namespace

static void veskar_body_stream_class_init(VeskarBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = FinalizeBody;
  G_INPUT_STREAM_CLASS(klass)->read_fn = ReadBody;
  G_INPUT_STREAM_CLASS(klass)->close_fn = CloseBody;
}

static void veskar_body_stream_init(VeskarBodyStream* self) {
  new (&self->queue) std::shared_ptr<ByteQueue>();
}

namespace veskar::native::desktop {

GInputStream* NewBodyStream(std::shared_ptr<ByteQueue> queue) {
  auto* stream =
      static_cast<VeskarBodyStream*>(g_object_new(veskar_body_stream_get_type(), nullptr));
  stream->queue = std::move(queue);
  return G_INPUT_STREAM(stream);
}

}  // namespace veskar::native::desktop
