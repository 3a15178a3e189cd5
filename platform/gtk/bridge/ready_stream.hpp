// An input stream over an answer's bytes in memory, for the engine to read a scheme answer from.
#pragma once

#include <gio/gio.h>

namespace gtk::bridge {

// The engine reads a scheme answer in asynchronous rounds (the data, then the end), and a plain
// memory stream completes each round in a later iteration of the main loop. This one never
// completes a read inside the read_async call either; but once the call that handed the stream to
// the engine has returned, `ready_stream_flush` completes at once the reads that finish the
// answer: a short answer then goes out in the same pass, and a longer one keeps to one round per
// iteration, so the main loop is never held longer than with a memory stream.
// Returns a new reference.
GInputStream* ready_input_stream_new(GBytes* bytes);

// Call once, right after the call that handed the stream over has returned, on its thread: it
// completes the pending read while that is the last one of the answer (it takes every byte left,
// or reads the end), and leaves every later read to the main loop. Until then reads wait.
void ready_stream_flush(GInputStream* stream);

}  // namespace gtk::bridge
