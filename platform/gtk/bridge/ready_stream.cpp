#include "gtk/bridge/ready_stream.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/boundary.hpp"

namespace gtk::bridge {

namespace {

// ---- the result of one read, handed to the reader's callback

struct QueltoReadResult {
  GObject parent;
  GObject* source;
  gpointer user_data;
  gssize value;
  GError* error;
};

struct QueltoReadResultClass {
  GObjectClass parent_class;
};

void read_result_iface_init(GAsyncResultIface* iface);

G_DEFINE_TYPE_WITH_CODE(QueltoReadResult, quelto_read_result, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_ASYNC_RESULT, read_result_iface_init))

QueltoReadResult* result_of(gpointer object) {
  return reinterpret_cast<QueltoReadResult*>(object);
}

gpointer read_result_user_data(GAsyncResult* result) {
  return result_of(result)->user_data;
}

GObject* read_result_source_object(GAsyncResult* result) {
  return G_OBJECT(g_object_ref(result_of(result)->source));
}

void read_result_iface_init(GAsyncResultIface* iface) {
  iface->get_user_data = read_result_user_data;
  iface->get_source_object = read_result_source_object;
}

void read_result_finalize(GObject* object) {
  auto* self = result_of(object);
  g_object_unref(self->source);
  g_clear_error(&self->error);
  G_OBJECT_CLASS(quelto_read_result_parent_class)->finalize(object);
}

void quelto_read_result_class_init(QueltoReadResultClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = read_result_finalize;
}

void quelto_read_result_init(QueltoReadResult* self) {
  self->source = nullptr;
  self->user_data = nullptr;
  self->value = 0;
  self->error = nullptr;
}

// ---- the stream

// A read the engine asked for and that has not completed yet.
struct PendingRead {
  void* buffer = nullptr;
  gsize count = 0;
  int io_priority = G_PRIORITY_DEFAULT;
  GCancellable* cancellable = nullptr;  // a reference, or null
  GAsyncReadyCallback callback = nullptr;
  gpointer user_data = nullptr;
  GSource* source = nullptr;  // completes the read in a later iteration; none while the owner will flush
};

struct QueltoReadyStream {
  GInputStream parent;
  GBytes* bytes;
  gsize offset;
  PendingRead* pending;
  bool flushed;  // once false, reads wait for `ready_stream_flush` rather than for the main loop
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
  PendingRead* read = std::exchange(self.pending, nullptr);
  if (read->source != nullptr) {
    g_source_destroy(read->source);
    g_source_unref(read->source);
  }
  auto* result = static_cast<QueltoReadResult*>(g_object_new(quelto_read_result_get_type(), nullptr));
  result->source = G_OBJECT(g_object_ref(&self));  // keeps the stream alive through the callback
  result->user_data = read->user_data;
  if (!g_cancellable_set_error_if_cancelled(read->cancellable, &result->error))
    result->value = ready_stream_read(G_INPUT_STREAM(&self), read->buffer, read->count, nullptr, nullptr);
  if (read->cancellable != nullptr) g_object_unref(read->cancellable);
  read->callback(G_OBJECT(&self), G_ASYNC_RESULT(result), read->user_data);
  delete read;
  g_object_unref(result);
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

void complete_in_a_later_iteration(QueltoReadyStream& self) {
  PendingRead& read = *self.pending;
  read.source = g_idle_source_new();
  g_source_set_priority(read.source, read.io_priority);
  // GInputStream holds a reference to the stream until the read completes.
  g_source_set_callback(read.source, core::c_callback<complete_later>, &self, nullptr);
  g_source_attach(read.source, g_main_context_get_thread_default());
}

void ready_stream_read_async(GInputStream* stream, void* buffer, gsize count, int io_priority,
                             GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  auto& self = *self_of(stream);
  // GInputStream allows one read at a time, so there is never a second pending one.
  self.pending = new PendingRead{buffer, count, io_priority,
                                 cancellable ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr, callback, user_data};
  if (self.flushed) complete_in_a_later_iteration(self);
}

gssize ready_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  auto* self = result_of(result);
  if (self->error != nullptr) {
    g_propagate_error(error, std::exchange(self->error, nullptr));
    return -1;
  }
  return self->value;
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
  self->flushed = false;
}

}  // namespace

GInputStream* ready_input_stream_new(GBytes* bytes) {
  auto* self = static_cast<QueltoReadyStream*>(g_object_new(quelto_ready_stream_get_type(), nullptr));
  self->bytes = g_bytes_ref(bytes);
  return G_INPUT_STREAM(self);
}

void ready_stream_flush(GInputStream* stream) {
  auto& self = *self_of(stream);
  if (self.flushed) return;
  flush(self);
  self.flushed = true;
  // From here on every read waits for the main loop, this one too.
  if (self.pending != nullptr) complete_in_a_later_iteration(self);
}

}  // namespace gtk::bridge
