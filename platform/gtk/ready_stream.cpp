#include "gtk/ready_stream.hpp"

#include <algorithm>
#include <cstring>

namespace gtk_backend {

namespace {

struct ReadyStream {
  GInputStream parent;
  GBytes* bytes;
  gsize offset;
};

struct ReadyStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(ReadyStream, ready_stream, G_TYPE_INPUT_STREAM)

gssize ready_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  auto* self = reinterpret_cast<ReadyStream*>(stream);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(self->bytes, &size));
  const gsize n = std::min(count, size - self->offset);
  if (n > 0) std::memcpy(buffer, data + self->offset, n);
  self->offset += n;
  return static_cast<gssize>(n);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// GSimpleAsyncResult can complete in the caller's call; GTask always waits for the next iteration.
void ready_stream_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                             GAsyncReadyCallback callback, gpointer user_data) {
  GSimpleAsyncResult* result =
      g_simple_async_result_new(G_OBJECT(stream), callback, user_data, reinterpret_cast<gpointer>(ready_stream_read_async));
  GError* error = nullptr;
  if (g_cancellable_set_error_if_cancelled(cancellable, &error))
    g_simple_async_result_take_error(result, error);
  else
    g_simple_async_result_set_op_res_gssize(result, ready_stream_read(stream, buffer, count, nullptr, nullptr));
  g_simple_async_result_complete(result);
  g_object_unref(result);
}

gssize ready_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  auto* simple = G_SIMPLE_ASYNC_RESULT(result);
  if (g_simple_async_result_propagate_error(simple, error)) return -1;
  return g_simple_async_result_get_op_res_gssize(simple);
}
G_GNUC_END_IGNORE_DEPRECATIONS

void ready_stream_finalize(GObject* object) {
  g_bytes_unref(reinterpret_cast<ReadyStream*>(object)->bytes);
  G_OBJECT_CLASS(ready_stream_parent_class)->finalize(object);
}

void ready_stream_class_init(ReadyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = ready_stream_finalize;
  auto* stream_class = G_INPUT_STREAM_CLASS(klass);
  stream_class->read_fn = ready_stream_read;
  stream_class->read_async = ready_stream_read_async;
  stream_class->read_finish = ready_stream_read_finish;
}

void ready_stream_init(ReadyStream* self) {
  self->bytes = nullptr;
  self->offset = 0;
}

}  // namespace

GInputStream* ready_input_stream_new(GBytes* bytes) {
  auto* self = static_cast<ReadyStream*>(g_object_new(ready_stream_get_type(), nullptr));
  self->bytes = g_bytes_ref(bytes);
  return G_INPUT_STREAM(self);
}

}  // namespace gtk_backend
