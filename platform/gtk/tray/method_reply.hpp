// The one answer a D-Bus method call or property read is owed, given even when its handler cannot give it.
#pragma once

#include <string>
#include <utility>

#include <gio/gio.h>

namespace gtk::tray {

// A handler that ends without answering (it threw) leaves an error reply in its place, so the
// caller is never left waiting out its time-out. Main thread, on the stack of the handler.
class MethodReply {
 public:
  explicit MethodReply(GDBusMethodInvocation* invocation) : invocation_(invocation) {}
  MethodReply(const MethodReply&) = delete;
  MethodReply& operator=(const MethodReply&) = delete;
  ~MethodReply() {
    if (invocation_ != nullptr)
      g_dbus_method_invocation_return_error_literal(invocation_, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                    "the call could not be answered");
  }

  // `value`: a tuple, or null for no values; taken over when floating.
  void value(GVariant* value) { g_dbus_method_invocation_return_value(take(), value); }
  void error(GDBusError code, const std::string& text) {
    g_dbus_method_invocation_return_error_literal(take(), G_DBUS_ERROR, code, text.c_str());
  }

 private:
  GDBusMethodInvocation* take() { return std::exchange(invocation_, nullptr); }
  GDBusMethodInvocation* invocation_;
};

// What a property read whose handler threw answers instead.
inline GVariant* property_failed(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                 GError** error, gpointer) {
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "cannot read property %s", property);
  return nullptr;
}

}  // namespace gtk::tray
