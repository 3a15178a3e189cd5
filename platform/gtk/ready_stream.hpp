// An input stream over bytes in memory whose asynchronous reads complete at once.
#pragma once

#include <gio/gio.h>

namespace gtk_backend {

// The engine reads a scheme answer in asynchronous rounds (the data, then the end), and with a
// plain memory stream each round waits for an iteration of the main loop. These complete in the
// call instead, so a short answer goes out in one pass. Keep it for short bodies: each round nests
// in the previous one. Returns a new reference.
GInputStream* ready_input_stream_new(GBytes* bytes);

}  // namespace gtk_backend
