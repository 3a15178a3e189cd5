// Tray icon as a StatusNotifierItem: what Linux panels show next to the clock. Its menu is the
// dbusmenu server beside it (menu_server.cpp).
#include "gtk/tray/sni_tray.hpp"

#include <unistd.h>

#include <utility>

#include "core/boundary.hpp"
#include "core/json_text.hpp"

namespace gtk::tray {
namespace {

// The item and the menu are each registered at one fixed path on the tray's own connection, and
// hosts find the menu through the Menu property.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Each property and method declared here is answered by item_property or item_method. A property
// name with no branch there gets an unknown-property error, and a method with no branch gets an
// empty reply.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <property name="XAyatanaOrderingIndex" type="u" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="XAyatanaSecondaryActivate"><arg name="timestamp" type="u" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

GDBusNodeInfo* introspection() {
  // Parsed once and kept for the life of the process.
  static GDBusNodeInfo* const info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// Counts the trays made in this process, so two trays get different bus names: the second tray of
// process 4321 asks for "org.kde.StatusNotifierItem-4321-2". The counter is not atomic, which the
// main-thread rule covers.
int next_serial() {
  static int serial = 0;
  return ++serial;
}

}  // namespace

SniTray::SniTray(const shell::TraySpec& spec, std::string name, MenuCallback on_menu, IconCallback on_icon)
    : id_(spec.id),
      name_(std::move(name)),
      title_(spec.title),
      tooltip_(spec.tooltip.value_or("")),
      menu_(spec.menu, std::move(on_menu)),
      on_icon_(std::move(on_icon)),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(next_serial())) {
  // No connection exists yet, so the NewIcon signal that set_icon emits is dropped. Hosts read
  // IconPixmap once the item is published.
  if (spec.icon) set_icon(spec.icon);
}

core::Result<std::unique_ptr<SniTray>> SniTray::create(const shell::TraySpec& spec, std::string name,
                                                       MenuCallback on_menu, IconCallback on_icon) {
  // Read from the environment (or the session's usual place): nothing is sent to the bus here.
  GError* error = nullptr;
  // Only this lookup can make create fail. Every later bus failure is logged by the callbacks and
  // leaves the tray unpublished.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    std::string text = "no session bus for the tray icon: ";
    text += error ? error->message : "unknown error";
    g_clear_error(&error);
    return core::error(std::move(text));
  }

  // Uses plain new because the constructor is private. The raw pointer given to the callback stays
  // usable because the destructor cancels cancellable_ before the tray's memory goes.
  std::unique_ptr<SniTray> tray(new SniTray(spec, std::move(name), std::move(on_menu), std::move(on_icon)));
  tray->cancellable_ = g_cancellable_new();
  // A connection of its own: every item lives at the same well-known object path, so two trays
  // can't share one connection. The handshake runs on GDBus's thread; the item goes on the bus
  // once it is done.
  g_dbus_connection_new_for_address(address,
                                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                    nullptr, tray->cancellable_, core::c_callback<on_connected>, tray.get());
  g_free(address);
  return tray;
}

void SniTray::on_connected(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  // On success, the connection reference passes to connection_ and is dropped in the destructor.
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
  if (connection == nullptr) {
    // Cancelled means the tray is gone: `self` must not be touched.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      g_message("no session bus for the tray icon: %s", error->message);
    g_error_free(error);
    return;
  }
  static_cast<SniTray*>(self)->publish(connection);
}

void SniTray::publish(GDBusConnection* connection) {
  // Set before any registration, so that if one fails the destructor still closes and releases the
  // connection.
  connection_ = connection;
  // Every method call gets its answer, an error when its handler threw; a property that threw is
  // an error to the caller too.
  static const GDBusInterfaceVTable vtable{
      core::c_callback<on_method_call>, core::c_callback<on_get_property, property_failed>, nullptr, {}};
  GDBusNodeInfo* info = introspection();
  GError* error = nullptr;
  item_object_ = g_dbus_connection_register_object(
      connection, kItemPath, g_dbus_node_info_lookup_interface(info, kItemInterface), &vtable, this, nullptr, &error);
  // If the item object was refused, error already holds the reason and the menu is not published.
  // The name is requested only when both objects exist, so a host that sees it can read both.
  if (item_object_ == 0 || !menu_.publish(connection, &error)) {
    g_message("cannot publish the tray icon: %s", error ? error->message : "unknown error");
    g_clear_error(&error);
    return;
  }
  // With DO_NOT_QUEUE, a name that is already taken calls on_name_lost at once instead of waiting
  // for its holder to leave.
  owner_id_ = g_bus_own_name_on_connection(connection, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                           core::c_callback<on_name_acquired>, core::c_callback<on_name_lost>, this,
                                           nullptr);
}

SniTray::~SniTray() {
  if (cancellable_ != nullptr) {
    // Cancelling first makes a pending connect or RegisterStatusNotifierItem call finish with
    // G_IO_ERROR_CANCELLED, which their callbacks check before touching this object.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (owner_id_ != 0) g_bus_unown_name(owner_id_);
  // Without a connection, no object or name was ever registered, so there is nothing more to undo.
  if (connection_ == nullptr) return;
  menu_.withdraw();
  if (item_object_ != 0) g_dbus_connection_unregister_object(connection_, item_object_);
  // Closing drops whatever the bus still holds for us; queued messages (the name release) go first.
  g_dbus_connection_close(connection_, nullptr, nullptr, nullptr);
  g_object_unref(connection_);
}

// Hosts list the item by the app name, or by the tray id when the name is empty. The badge set by
// set_title goes to XAyatanaLabel instead.
std::string SniTray::title_property() const { return name_.empty() ? id_ : name_; }

// ---- changes

void SniTray::emit(const char* signal, GVariant* parameters) const {
  // Before the item is on the bus hosts read everything afresh once it is.
  if (connection_ == nullptr) {
    // Sinking and then dropping a floating variant, such as g_variant_new's result, frees it;
    // without this step it would leak.
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  g_dbus_connection_emit_signal(connection_, nullptr, kItemPath, kItemInterface, signal, parameters, nullptr);
}

core::Status SniTray::set_title(std::optional<std::string> title) {
  title_ = std::move(title);
  const std::string label = core::valid_utf8(title_.value_or(""));
  // Label and guide carry the same text. The text passes through core::valid_utf8 first, because a
  // GVariant string must be valid UTF-8.
  emit("XAyatanaNewLabel", g_variant_new("(ss)", label.c_str(), label.c_str()));
  return {};
}

core::Status SniTray::set_tooltip(std::string tooltip) {
  tooltip_ = std::move(tooltip);
  // NewToolTip carries no arguments, so hosts read the ToolTip property again.
  emit("NewToolTip", nullptr);
  return {};
}

core::Status SniTray::set_icon(const std::optional<shell::IconImage>& icon) {
  // Cleared first, so with no icon given the NewIcon signal leaves IconPixmap as an empty array.
  icon_argb_.clear();
  icon_width_ = icon_height_ = 0;
  if (icon) {
    const auto rgba = icon->rgba();
    // The byte count is computed in size_t: a 16 by 16 icon needs exactly 16 * 16 * 4 = 1024 RGBA
    // bytes.
    if (rgba.size() != std::size_t{icon->width()} * icon->height() * 4) return core::error("tray icon size mismatch");
    icon_argb_.reserve(rgba.size());
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      // Each pixel is reordered from RGBA to ARGB: bytes 10, 20, 30, 255 become 255, 10, 20, 30.
      icon_argb_.push_back(rgba[i + 3]);
      icon_argb_.push_back(rgba[i]);
      icon_argb_.push_back(rgba[i + 1]);
      icon_argb_.push_back(rgba[i + 2]);
    }
    icon_width_ = static_cast<std::int32_t>(icon->width());
    icon_height_ = static_cast<std::int32_t>(icon->height());
  }
  emit("NewIcon", nullptr);
  return {};
}

// ---- registration with the tray host

void SniTray::on_name_acquired(GDBusConnection*, const char*, gpointer self) {
  // Registration sends bus_name_, so the host is looked for only after the name is owned.
  static_cast<SniTray*>(self)->watch_for_host();
}

void SniTray::on_name_lost(GDBusConnection* connection, const char*, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  // Never had the name (someone holds it): hosts also accept the connection's unique name.
  if (connection != nullptr && tray->watch_id_ == 0) {
    // A null connection means the connection closed. Once watch_id_ is set the name had been
    // acquired, so a later loss does not switch names. The unique name has the form ":1.42".
    tray->bus_name_ = g_dbus_connection_get_unique_name(connection);
    tray->watch_for_host();
  }
}

void SniTray::watch_for_host() {
  if (watch_id_ != 0) return;
  // GDBus calls on_watcher_appeared whenever a watcher owns the name, including at once if one
  // already does, so the item registers again after the host restarts.
  watch_id_ = g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             core::c_callback<on_watcher_appeared>,
                                             core::c_callback<on_watcher_vanished>, this, nullptr);
}

void SniTray::on_watcher_appeared(GDBusConnection* connection, const char*, const char*, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  // NO_AUTO_START keeps this call from starting a watcher that is not running. The -1 means the
  // default time-out, and the shared cancellable stops the call when the tray is destroyed.
  g_dbus_connection_call(connection, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", tray->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                         tray->cancellable_, core::c_callback<on_registered>, tray);
}

void SniTray::on_watcher_vanished(GDBusConnection*, const char*, gpointer self) {
  static_cast<SniTray*>(self)->registered_ = false;
}

void SniTray::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    // Only a reply from the watcher marks the item registered. A refusal is logged and leaves
    // registered_ as it was.
    static_cast<SniTray*>(self)->registered_ = true;
    return;
  }
  // Cancelled means the tray is gone: `self` must not be touched.
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    g_message("tray host refused the icon: %s", error->message);
  g_error_free(error);
}

// ---- incoming calls

void SniTray::on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  // Outlives the handler: should it throw before answering, the caller gets an error at once.
  MethodReply reply(invocation);
  static_cast<SniTray*>(self)->item_method(method, parameters, reply);
}

GVariant* SniTray::on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                   GError** error, gpointer self) {
  GVariant* value = static_cast<SniTray*>(self)->item_property(property);
  // A name that item_property has no branch for comes back null and becomes an unknown-property
  // error.
  if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return value;
}

void SniTray::item_method(const char* method, GVariant* parameters, MethodReply& reply) {
  const std::string_view name(method);
  std::optional<shell::MouseButton> button;
  gint32 x = 0, y = 0;
  // Only these methods report a click. Scroll and any other call get the empty reply and produce
  // no event.
  if (name == "Activate" || name == "ContextMenu" || name == "SecondaryActivate") {
    g_variant_get(parameters, "(ii)", &x, &y);
    button = name == "Activate"      ? shell::MouseButton::left
             : name == "ContextMenu" ? shell::MouseButton::right
                                     : shell::MouseButton::middle;
  } else if (name == "XAyatanaSecondaryActivate") {
    // This call carries a timestamp and no position, so the event reports (0, 0).
    button = shell::MouseButton::middle;
  }
  // Answered before the callback runs, so the host has its reply even if the callback destroys the
  // tray or takes a long time.
  reply.value(nullptr);
  if (!button || !on_icon_) return;
  // Last thing done: the handler may remove this tray.
  const IconCallback callback = on_icon_;
  callback(shell::TrayIconEvent{id_, shell::Position{x, y}, shell::TrayClick{*button, shell::MouseButtonState::up}});
}

// ---- properties

GVariant* SniTray::item_property(std::string_view name) const {
  // Builds one pixmap entry of width, height and the ARGB bytes, or an empty array when no icon is
  // set.
  const auto pixmaps = [&] {
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(iiay)"));
    if (!icon_argb_.empty())
      g_variant_builder_add(&out, "(ii@ay)", icon_width_, icon_height_,
                            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon_argb_.data(), icon_argb_.size(), 1));
    return g_variant_builder_end(&out);
  };
  const auto no_pixmaps = [] { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); };
  const auto text = [](std::string_view s) { return g_variant_new_string(core::valid_utf8(s).c_str()); };

  // These are fixed values: the status is always Active, there is no window, and no theme icon is
  // named, so only IconPixmap carries an image.
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return text(id_);
  if (name == "Title") return text(title_property());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName")
    return g_variant_new_string("");
  if (name == "IconPixmap") return pixmaps();
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  if (name == "ToolTip") {
    const std::string tip = core::valid_utf8(tooltip_);
    // The tooltip tuple holds icon name, icon pixmaps, title and text. The tooltip goes in the
    // title slot, and the other slots are left empty.
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tip.c_str(), "");
  }
  // False tells hosts that a primary click is an Activate call rather than a request to open the
  // menu.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(MenuServer::kPath);
  // Both the badge and its guide are the title text, which is empty when no title is set.
  if (name == "XAyatanaLabel" || name == "XAyatanaLabelGuide") return text(title_.value_or(""));
  if (name == "XAyatanaOrderingIndex") return g_variant_new_uint32(0);
  return nullptr;
}

}  // namespace gtk::tray
