#include "gtk/ready_stream.hpp"

#include <algorithm>
#include <cstring>

#include "core/boundary.hpp"

namespace gtk_backend {

namespace {

// A read the engine asked for and that has not completed yet.
struct PendingRead {
  GTask* task = nullptr;  // the result handed to the callback; carries the cancellable
  void* buffer = nullptr;
  gsize count = 0;
  GAsyncReadyCallback callback = nullptr;
  gpointer user_data = nullptr;
  GSource* source = nullptr;  // completes the read in a later iteration unless flushed before
};

struct QueltoReadyStream {
  GInputStream parent;
  GBytes* bytes;
  gsize offset;
  PendingRead* pending;
};

struct QueltoReadyStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(QueltoReadyStream, quelto_ready_stream, G_TYPE_INPUT_STREAM)

QueltoReadyStream* self_of(gpointer stream) {
  return reinterpret_cast<QueltoReadyStream*>(stream);
}

gsize remaining(const QueltoReadyStream& self) {
  return g_bytes_get_size(self.bytes) - self.offset;
}

gssize ready_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  auto& self = *self_of(stream);
  const gsize n = std::min(count, remaining(self));
  if (n > 0) std::memcpy(buffer, static_cast<const char*>(g_bytes_get_data(self.bytes, nullptr)) + self.offset, n);
  self.offset += n;
  return static_cast<gssize>(n);
}

// Gives the pending read its bytes (or its cancellation) and calls the reader back.
void complete_pending(QueltoReadyStream& self) {
  PendingRead* read = self.pending;
  self.pending = nullptr;
  g_source_destroy(read->source);
  g_source_unref(read->source);
  GError* error = nullptr;
  if (g_cancellable_set_error_if_cancelled(g_task_get_cancellable(read->task), &error))
    g_task_return_error(read->task, error);
  else
    g_task_return_int(read->task, ready_stream_read(G_INPUT_STREAM(&self), read->buffer, read->count, nullptr, nullptr));
  // The task has no callback of its own: GTask would always wait for another iteration, which is
  // what the flush saves.
  g_object_ref(&self);  // the reader may drop its last reference in the callback
  read->callback(G_OBJECT(&self), G_ASYNC_RESULT(read->task), read->user_data);
  g_object_unref(read->task);
  delete read;
  g_object_unref(&self);
}

void flush(QueltoReadyStream& self) {
  // Each completion may start the next read; the loop ends at the first that would leave bytes
  // behind, which waits for its own iteration.
  while (self.pending != nullptr && remaining(self) <= self.pending->count) complete_pending(self);
}

gboolean complete_later(gpointer stream) {
  auto& self = *self_of(g_object_ref(stream));
  complete_pending(self);
  flush(self);  // the end of the answer need not wait for one more iteration
  g_object_unref(stream);
  return G_SOURCE_REMOVE;
}

void ready_stream_read_async(GInputStream* stream, void* buffer, gsize count, int io_priority,
                             GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  auto& self = *self_of(stream);
  // GInputStream allows one read at a time, so there is never a second pending one.
  auto* read = new PendingRead{g_task_new(stream, cancellable, nullptr, nullptr), buffer, count, callback, user_data};
  g_task_set_source_tag(read->task, reinterpret_cast<gpointer>(ready_stream_read_async));
  read->source = g_idle_source_new();
  g_source_set_priority(read->source, io_priority);
  // The task holds a reference to the stream until the read completes.
  g_source_set_callback(read->source, core::c_callback<complete_later>, stream, nullptr);
  g_source_attach(read->source, g_main_context_get_thread_default());
  self.pending = read;
}

gssize ready_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void ready_stream_finalize(GObject* object) {
  g_bytes_unref(self_of(object)->bytes);
  G_OBJECT_CLASS(quelto_ready_stream_parent_class)->finalize(object);
}

void quelto_ready_stream_class_init(QueltoReadyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = ready_stream_finalize;
  auto* stream_class = G_INPUT_STREAM_CLASS(klass);
  stream_class->read_fn = ready_stream_read;
  stream_class->read_async = ready_stream_read_async;
  stream_class->read_finish = ready_stream_read_finish;
}

void quelto_ready_stream_init(QueltoReadyStream* self) {
  self->bytes = nullptr;
  self->offset = 0;
  self->pending = nullptr;
}

}  // namespace

GInputStream* ready_input_stream_new(GBytes* bytes) {
  auto* self = static_cast<QueltoReadyStream*>(g_object_new(quelto_ready_stream_get_type(), nullptr));
  self->bytes = g_bytes_ref(bytes);
  return G_INPUT_STREAM(self);
}

void ready_stream_flush(GInputStream* stream) {
  flush(*self_of(stream));
}

}  // namespace gtk_backend
