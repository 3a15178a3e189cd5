// Page calls on the `ipc` scheme: the caller, the command and the grant check, the body read, and
// the answer back to the page.
#pragma once

#include <webkit2/webkit2.h>

#include "gtk/bridge/scheme_route.hpp"

namespace gtk::bridge {

void on_page_call(WebKitURISchemeRequest* request, SchemeRoute& route);
// What a call whose handler threw still owes: a 500, unless it was answered or a call (which
// answers as it unwinds) or a responder (which answers when dropped) had taken it on.
void page_call_failed(WebKitURISchemeRequest* request);

}  // namespace gtk::bridge
