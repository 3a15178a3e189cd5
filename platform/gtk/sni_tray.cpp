// Tray icon as a StatusNotifierItem plus dbusmenu: what Linux panels show next to the clock.
#include "gtk/sni_tray.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/boundary.hpp"
#include "core/json_text.hpp"

namespace gtk_services {
namespace {

// Fixed object paths for the item and its menu; the item's Menu property points hosts at
// kMenuPath.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// Used both as the watcher's bus name and as its interface name, in watch_for_host and
// on_watcher_appeared.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// publish registers both interfaces from this data, so each method or property a host may use must
// be declared here and answered by item_method or menu_method, or by item_property or
// menu_property.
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
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// Used as the fallback in publish's vtable when a property getter throws: the caller gets a FAILED
// error naming the property.
GVariant* property_failed(GDBusConnection*, const char*, const char*, const char*, const char* property, GError** error,
                          gpointer) {
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "cannot read property %s", property);
  return nullptr;
}

GDBusNodeInfo* introspection() {
  // Parsed once and kept for the life of the process.
  static GDBusNodeInfo* const info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// dbusmenu reads "_" as a mnemonic marker; a literal underscore is written twice.
std::string menu_label(std::string_view text) {
  std::string out;
  // Each character of the core::valid_utf8 text is copied, and each underscore gets a second one,
  // so "Save_as" becomes "Save__as".
  for (char c : core::valid_utf8(text)) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // g_ascii_tolower changes only A to Z, so bytes of multibyte UTF-8 pass unchanged; the tables
  // below hold only ASCII names.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  return out;
}

// "Cmd+Shift+B" → {"Super", "Shift", "b"}: modifier names and the key as GDK names it. Empty when the
// text names no key we know, so the menu simply shows no shortcut.
std::vector<std::string> shortcut_keys(std::string_view accelerator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The <= lets a trailing separator make an empty last part: "A+" gives {"A", ""}, and the empty
  // key then matches nothing, so no shortcut is shown. "Ctrl++" splits at the first "+" into
  // "Ctrl", then finds "+" at the new start with nothing after it and keeps it as the key.
  while (start <= accelerator.size()) {
    std::size_t plus = accelerator.find('+', start);
    // "Cmd+Plus" style is expected, but a trailing "+" (as in "Ctrl++") means the plus key.
    if (plus == start && plus + 1 == accelerator.size()) plus = std::string_view::npos;
    const std::size_t end = plus == std::string_view::npos ? accelerator.size() : plus;
    parts.emplace_back(accelerator.substr(start, end - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (parts.empty()) return {};

  // Matched against the lowered name, so "CMD" and "cmd" both become Super; cmdorctrl and
  // commandorcontrol become Control, and altgr becomes Alt.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kModifiers{{
      {"cmd", "Super"},
      {"command", "Super"},
      {"super", "Super"},
      {"meta", "Super"},
      {"cmdorctrl", "Control"},
      {"commandorcontrol", "Control"},
      {"ctrl", "Control"},
      {"control", "Control"},
      {"alt", "Alt"},
      {"option", "Alt"},
      {"altgr", "Alt"},
      {"shift", "Shift"},
  }};
  // Named keys and punctuation that the single-alphanumeric test would miss; both "plus" and "+"
  // end as GDK's "plus".
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kKeys{{
      {"plus", "plus"},
      {"+", "plus"},
      {"space", "space"},
      {"tab", "Tab"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"return", "Return"},
      {"enter", "Return"},
      {"esc", "Escape"},
      {"escape", "Escape"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"-", "minus"},
      {"=", "equal"},
      {",", "comma"},
  }};

  std::vector<std::string> keys;
  // Every part but the last must be a known modifier: one unknown name drops the whole shortcut
  // rather than showing part of it.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name = lower(parts[i]);
    auto it = std::find_if(kModifiers.begin(), kModifiers.end(), [&](const auto& m) { return m.first == name; });
    if (it == kModifiers.end()) return {};
    keys.emplace_back(it->second);
  }
  const std::string& key = parts.back();
  const std::string name = lower(key);
  // A single letter or digit goes out lowered: "B" becomes "b".
  if (key.size() == 1 && g_ascii_isalnum(key[0])) {
    keys.push_back(name);
  } else if (auto it = std::find_if(kKeys.begin(), kKeys.end(), [&](const auto& k) { return k.first == name; });
             it != kKeys.end()) {
    keys.emplace_back(it->second);
  } else if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' && g_ascii_isdigit(name[1]) &&
             (name.size() == 2 || g_ascii_isdigit(name[2]))) {
    keys.push_back("F" + name.substr(1));
  } else {
    return {};
  }
  return keys;
}

// An empty name list selects every property.
bool wanted(const std::vector<std::string>& names, std::string_view name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// "&s" borrows each string from the variant, so it is copied into the vector before the caller
// releases the variant.
std::vector<std::string> string_list(GVariant* strings) {
  std::vector<std::string> out;
  GVariantIter iter;
  const char* s = nullptr;
  g_variant_iter_init(&iter, strings);
  while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
  return out;
}

std::vector<std::int32_t> int_list(GVariant* ints) {
  std::vector<std::int32_t> out;
  GVariantIter iter;
  gint32 v = 0;
  g_variant_iter_init(&iter, ints);
  while (g_variant_iter_next(&iter, "i", &v)) out.push_back(v);
  return out;
}

GVariant* int_array(const std::vector<std::int32_t>& ints) {
  // Returns a floating variant taken over by the "@ai" of the enclosing g_variant_new; an empty
  // vector gives an empty array.
  return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ints.data(), ints.size(), sizeof(std::int32_t));
}

// Counts from 1 across the process, so two trays of one process get different bus names.
int next_serial() {
  static int serial = 0;
  return ++serial;
}

}  // namespace

// The menu is copied from the spec; later changes go through set_item_enabled and set_item_text.
// The bus name joins the pid and the serial, e.g. "org.kde.StatusNotifierItem-4242-1" for the
// first tray of process 4242.
SniTray::SniTray(const shell::TraySpec& spec, std::string name, MenuCallback on_menu, IconCallback on_icon)
    : id_(spec.id),
      name_(std::move(name)),
      title_(spec.title),
      tooltip_(spec.tooltip.value_or("")),
      items_(spec.menu),
      on_menu_(std::move(on_menu)),
      on_icon_(std::move(on_icon)),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(next_serial())) {
  // Runs before any connection exists, so emit drops NewIcon and hosts read IconPixmap once the
  // item is published. On a size mismatch the tray starts with no pixmap, as the status is not
  // looked at.
  if (spec.icon) set_icon(spec.icon);
}

core::Result<std::unique_ptr<SniTray>> SniTray::create(const shell::TraySpec& spec, std::string name,
                                                       MenuCallback on_menu, IconCallback on_icon) {
  // Read from the environment (or the session's usual place): nothing is sent to the bus here.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // The only failure create reports; a connection that fails later is only logged by on_connected.
  if (address == nullptr) {
    std::string text = "no session bus for the tray icon: ";
    text += error ? error->message : "unknown error";
    g_clear_error(&error);
    return core::error(std::move(text));
  }

  std::unique_ptr<SniTray> tray(new SniTray(spec, std::move(name), std::move(on_menu), std::move(on_icon)));
  // One cancellable covers both the connection attempt and the watcher registration call, so the
  // destructor's single cancel keeps either callback from reaching a destroyed tray.
  tray->cancellable_ = g_cancellable_new();
  // A connection of its own: every item lives at the same well-known object path, so two trays
  // can't share one connection. The handshake runs on GDBus's thread; the item goes on the bus
  // once it is done.
  g_dbus_connection_new_for_address(address,
                                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                    nullptr, tray->cancellable_, core::c_callback<on_connected>, tray.get());
  g_free(address);
  // Returned before the connection exists: until publish runs, connection_ is null and changes are
  // stored but not signalled.
  return tray;
}

void SniTray::on_connected(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
  if (connection == nullptr) {
    // Cancelled means the tray is gone: `self` must not be touched.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      g_message("no session bus for the tray icon: %s", error->message);
    g_error_free(error);
    return;
  }
  // The tray takes over the new connection and closes and releases it in its destructor.
  static_cast<SniTray*>(self)->publish(connection);
}

void SniTray::publish(GDBusConnection* connection) {
  connection_ = connection;
  // Every method call gets its answer, an error when its handler threw; a property that threw is
  // an error to the caller too.
  static const GDBusInterfaceVTable vtable{
      core::c_callback<on_method_call>, core::c_callback<on_get_property, property_failed>, nullptr, {}};
  GDBusNodeInfo* info = introspection();
  GError* error = nullptr;
  item_object_ = g_dbus_connection_register_object(
      connection, kItemPath, g_dbus_node_info_lookup_interface(info, kItemInterface), &vtable, this, nullptr, &error);
  if (item_object_ != 0)
    menu_object_ = g_dbus_connection_register_object(
        connection, kMenuPath, g_dbus_node_info_lookup_interface(info, kMenuInterface), &vtable, this, nullptr, &error);
  // menu_object_ stays zero whether the item or the menu failed to register, and error holds that
  // registration's message; no name is then owned, so the tray stays off the bus. An item
  // registered before a menu failure stays until the destructor unregisters it.
  if (menu_object_ == 0) {
    g_message("cannot publish the tray icon: %s", error ? error->message : "unknown error");
    g_clear_error(&error);
    return;
  }
  // With DO_NOT_QUEUE a name already held elsewhere brings on_name_lost at once instead of a wait
  // in line; on_name_acquired starts watching for the host.
  owner_id_ = g_bus_own_name_on_connection(connection, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                           core::c_callback<on_name_acquired>, core::c_callback<on_name_lost>, this,
                                           nullptr);
}

SniTray::~SniTray() {
  if (cancellable_ != nullptr) {
    // Cancelling first makes a pending connection or registration callback see the cancellation
    // and leave this object alone.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (owner_id_ != 0) g_bus_unown_name(owner_id_);
  // Without a connection there is nothing registered to remove and nothing to close.
  if (connection_ == nullptr) return;
  if (menu_object_ != 0) g_dbus_connection_unregister_object(connection_, menu_object_);
  if (item_object_ != 0) g_dbus_connection_unregister_object(connection_, item_object_);
  // Closing drops whatever the bus still holds for us; queued messages (the name release) go first.
  g_dbus_connection_close(connection_, nullptr, nullptr, nullptr);
  g_object_unref(connection_);
}

// Index into items_ of the clickable item with this id, or -1 when none matches (separators never
// match). Menu node ids are this index plus one, node 0 being the root.
int SniTray::find_item(std::string_view item_id) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].kind == shell::MenuItemSpec::Kind::item && items_[i].id == item_id) return static_cast<int>(i);
  return -1;
}

// Pairs of item id and GDK key names for each enabled clickable item whose accelerator parses;
// items whose accelerator parses to nothing are left out.
std::vector<std::pair<std::string, std::vector<std::string>>> SniTray::shortcuts() const {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& item : items_) {
    if (item.kind != shell::MenuItemSpec::Kind::item || !item.enabled || !item.accelerator) continue;
    if (auto keys = shortcut_keys(*item.accelerator); !keys.empty()) out.emplace_back(item.id, std::move(keys));
  }
  return out;
}

// The name given to create is used when set; otherwise the spec's id.
std::string SniTray::title_property() const { return name_.empty() ? id_ : name_; }

// ---- changes

void SniTray::emit(const char* path, const char* interface, const char* signal, GVariant* parameters) const {
  // Before the item is on the bus hosts read everything afresh once it is.
  if (connection_ == nullptr) {
    // Signals with arguments come as floating variants; sinking then unreffing frees one that
    // nothing else will take.
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  // A null destination broadcasts the signal to every listener on the bus.
  g_dbus_connection_emit_signal(connection_, nullptr, path, interface, signal, parameters, nullptr);
}

core::Status SniTray::set_title(std::optional<std::string> title) {
  title_ = std::move(title);
  // Label and guide carry the same text; with no title both are empty strings.
  const std::string label = core::valid_utf8(title_.value_or(""));
  emit(kItemPath, kItemInterface, "XAyatanaNewLabel", g_variant_new("(ss)", label.c_str(), label.c_str()));
  return {};
}

core::Status SniTray::set_tooltip(std::string tooltip) {
  tooltip_ = std::move(tooltip);
  // NewToolTip carries no arguments; hosts re-read ToolTip, which item_property builds from
  // tooltip_.
  emit(kItemPath, kItemInterface, "NewToolTip", nullptr);
  return {};
}

core::Status SniTray::set_icon(const std::optional<shell::IconImage>& icon) {
  // The old pixmap goes first, so a null icon or a failed conversion leaves none. A failure
  // returns before NewIcon, so hosts only see the change when they next read IconPixmap.
  icon_argb_.clear();
  icon_width_ = icon_height_ = 0;
  if (icon) {
    const auto rgba = icon->rgba();
    // Width × height × 4 bytes are needed, taken in size_t: a 16×16 icon needs 1024.
    if (rgba.size() != std::size_t{icon->width()} * icon->height() * 4) return core::error("tray icon size mismatch");
    icon_argb_.reserve(rgba.size());
    // Each RGBA pixel is written as A, R, G, B: opaque red FF 00 00 FF becomes FF FF 00 00.
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      icon_argb_.push_back(rgba[i + 3]);
      icon_argb_.push_back(rgba[i]);
      icon_argb_.push_back(rgba[i + 1]);
      icon_argb_.push_back(rgba[i + 2]);
    }
    icon_width_ = static_cast<std::int32_t>(icon->width());
    icon_height_ = static_cast<std::int32_t>(icon->height());
  }
  emit(kItemPath, kItemInterface, "NewIcon", nullptr);
  return {};
}

// index is the position in items_; the node id is one higher since node 0 is the root. The update
// carries only the changed property, with an empty removed list.
void SniTray::menu_item_changed(int index, const char* property) {
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_add(&updated, "(i@a{sv})", index + 1, node_properties(index + 1, {property}));
  emit(kMenuPath, kMenuInterface, "ItemsPropertiesUpdated",
       g_variant_new("(a(ia{sv})@a(ias))", &updated, g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)));
  // Some hosts only re-read the menu on a layout change.
  emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", ++revision_, 0));
}

core::Status SniTray::set_item_enabled(std::string_view item_id, bool enabled) {
  const int index = find_item(item_id);
  // find_item skips separators, so only clickable items can be changed.
  if (index < 0) return core::error("no tray menu item " + std::string(item_id));
  items_[index].enabled = enabled;
  menu_item_changed(index, "enabled");
  return {};
}

core::Status SniTray::set_item_text(std::string_view item_id, std::string_view text) {
  const int index = find_item(item_id);
  if (index < 0) return core::error("no tray menu item " + std::string(item_id));
  items_[index].text = std::string(text);
  menu_item_changed(index, "label");
  return {};
}

// ---- registration with the tray host

void SniTray::on_name_acquired(GDBusConnection*, const char*, gpointer self) {
  // The watcher is looked for only once the name is ours, so the name it is given already leads to
  // this connection.
  static_cast<SniTray*>(self)->watch_for_host();
}

void SniTray::on_name_lost(GDBusConnection* connection, const char*, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  // Never had the name (someone holds it): hosts also accept the connection's unique name.
  if (connection != nullptr && tray->watch_id_ == 0) {
    tray->bus_name_ = g_dbus_connection_get_unique_name(connection);
    tray->watch_for_host();
  }
}

void SniTray::watch_for_host() {
  // Both name callbacks may reach here; the guard keeps a single watch.
  if (watch_id_ != 0) return;
  // GDBus calls the appeared callback at once when the watcher already runs and again whenever it
  // comes back, so a restarted watcher gets the item registered anew.
  watch_id_ = g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             core::c_callback<on_watcher_appeared>,
                                             core::c_callback<on_watcher_vanished>, this, nullptr);
}

void SniTray::on_watcher_appeared(GDBusConnection* connection, const char*, const char*, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  // Registers by bus name; NO_AUTO_START keeps the call from launching a watcher, and -1 takes the
  // default timeout.
  g_dbus_connection_call(connection, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", tray->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                         tray->cancellable_, core::c_callback<on_registered>, tray);
}

void SniTray::on_watcher_vanished(GDBusConnection*, const char*, gpointer self) {
  // registered_ only goes back to true through on_registered, after the next watcher appears and
  // accepts the item.
  static_cast<SniTray*>(self)->registered_ = false;
}

void SniTray::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    static_cast<SniTray*>(self)->registered_ = true;
    return;
  }
  // Cancelled means the tray is gone: `self` must not be touched.
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    g_message("tray host refused the icon: %s", error->message);
  g_error_free(error);
}

// ---- incoming calls

void SniTray::on_method_call(GDBusConnection*, const char*, const char*, const char* interface, const char* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  // Outlives the handler: should it throw before answering, the caller gets an error at once.
  MethodReply reply(invocation);
  auto* tray = static_cast<SniTray*>(self);
  // The two interfaces registered in publish are the only ones: whatever is not for the item goes
  // to the menu handler.
  if (g_strcmp0(interface, kItemInterface) == 0)
    tray->item_method(method, parameters, reply);
  else
    tray->menu_method(method, parameters, reply);
}

GVariant* SniTray::on_get_property(GDBusConnection*, const char*, const char*, const char* interface,
                                   const char* property, GError** error, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  GVariant* value =
      g_strcmp0(interface, kItemInterface) == 0 ? tray->item_property(property) : tray->menu_property(property);
  // A null from either lookup means the name is not known to the getters: the caller gets
  // UNKNOWN_PROPERTY.
  if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return value;
}

void SniTray::item_method(const char* method, GVariant* parameters, MethodReply& reply) {
  const std::string_view name(method);
  std::optional<shell::MouseButton> button;
  gint32 x = 0, y = 0;
  // Activate is a left click, ContextMenu a right click and both secondary activations a middle
  // click. The click is reported as released at the host's position, or at 0,0 for
  // XAyatanaSecondaryActivate.
  if (name == "Activate" || name == "ContextMenu" || name == "SecondaryActivate") {
    g_variant_get(parameters, "(ii)", &x, &y);
    button = name == "Activate"      ? shell::MouseButton::left
             : name == "ContextMenu" ? shell::MouseButton::right
                                     : shell::MouseButton::middle;
  } else if (name == "XAyatanaSecondaryActivate") {
    button = shell::MouseButton::middle;
  }
  // Answered before the callback; Scroll gets an empty reply too and reports nothing.
  reply.value(nullptr);
  if (!button || !on_icon_) return;
  // Last thing done: the handler may remove this tray.
  const IconCallback callback = on_icon_;
  callback(shell::TrayIconEvent{id_, shell::Position{x, y}, shell::TrayClick{*button, shell::MouseButtonState::up}});
}

void SniTray::menu_method(const char* method, GVariant* parameters, MethodReply& reply) {
  const std::string_view name(method);
  // Nodes 0 (the root) to items_.size() exist, node n being items_[n-1]: with 3 items, 0 to 3 are
  // known, while 4 or -1 get INVALID_ARGS.
  const auto known = [&](gint32 node) { return node >= 0 && node <= static_cast<gint32>(items_.size()); };
  const auto unknown = [&](gint32 node) {
    reply.error(G_DBUS_ERROR_INVALID_ARGS, "no menu item " + std::to_string(node));
  };
  // Item ids to report as clicked, once the reply is sent.
  std::vector<std::string> clicked;
  const auto event = [&](gint32 node, const char* event_id) {
    // Only "clicked" on an enabled clickable item counts; events on the root or on separators, and
    // other event ids, are accepted silently.
    if (node < 1 || !known(node) || g_strcmp0(event_id, "clicked") != 0) return;
    const auto& item = items_[node - 1];
    if (item.kind == shell::MenuItemSpec::Kind::item && item.enabled) clicked.push_back(item.id);
  };

  if (name == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* names = nullptr;
    // "@as" takes a reference to the name list, released once it is copied.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    const auto properties = string_list(names);
    g_variant_unref(names);
    if (!known(parent)) return unknown(parent);
    // The current revision goes with the layout, matching the numbers sent in LayoutUpdated.
    reply.value(g_variant_new("(u@(ia{sv}av))", revision_, menu_node(parent, depth, properties)));
  } else if (name == "GetGroupProperties") {
    GVariant *ids = nullptr, *names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    auto nodes = int_list(ids);
    const auto properties = string_list(names);
    g_variant_unref(ids);
    g_variant_unref(names);
    // An empty id list is taken as every node, root included: with 2 items, nodes 0, 1 and 2.
    if (nodes.empty())
      for (std::size_t i = 0; i <= items_.size(); ++i) nodes.push_back(static_cast<gint32>(i));
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    // Unknown ids are skipped rather than failing the whole call.
    for (gint32 node : nodes)
      if (known(node)) g_variant_builder_add(&out, "(i@a{sv})", node, node_properties(node, properties));
    reply.value(g_variant_new("(a(ia{sv}))", &out));
  } else if (name == "GetProperty") {
    gint32 node = 0;
    const char* property = nullptr;
    g_variant_get(parameters, "(i&s)", &node, &property);
    if (!known(node)) return unknown(node);
    // node_properties returns a floating dictionary; sinking it lets it be released after the
    // lookup, which returns its own reference to the value.
    GVariant* props = g_variant_ref_sink(node_properties(node, {property}));
    GVariant* value = g_variant_lookup_value(props, property, nullptr);
    g_variant_unref(props);
    // No value means the property does not apply to that node, e.g. "label" on a separator or
    // anything but children-display on the root.
    if (value == nullptr)
      return reply.error(G_DBUS_ERROR_INVALID_ARGS,
                         "menu item " + std::to_string(node) + " has no " + core::valid_utf8(property));
    // g_variant_new_variant boxes the value for the "v" out argument; the lookup's reference is
    // dropped after.
    reply.value(g_variant_new("(@v)", g_variant_new_variant(value)));
    g_variant_unref(value);
  } else if (name == "Event") {
    gint32 node = 0;
    const char* event_id = nullptr;
    // The null pointers skip the event data and timestamp, which are not used.
    g_variant_get(parameters, "(i&svu)", &node, &event_id, nullptr, nullptr);
    if (!known(node)) return unknown(node);
    event(node, event_id);
    reply.value(nullptr);
  } else if (name == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    std::vector<gint32> errors;
    gint32 node = 0;
    const char* event_id = nullptr;
    // Known nodes still get their events when others in the group are unknown; the unknown ones
    // come back as idErrors.
    while (g_variant_iter_next(events, "(i&svu)", &node, &event_id, nullptr, nullptr)) {
      if (known(node))
        event(node, event_id);
      else
        errors.push_back(node);
    }
    g_variant_iter_free(events);
    reply.value(g_variant_new("(@ai)", int_array(errors)));
  } else if (name == "AboutToShow") {
    // FALSE: the host's copy is current, as every change already signalled LayoutUpdated.
    reply.value(g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(parameters, "(@ai)", &ids);
    std::vector<gint32> errors;
    for (gint32 node : int_list(ids))
      if (!known(node)) errors.push_back(node);
    g_variant_unref(ids);
    // No node is ever reported as needing an update; only unknown ids come back, as errors.
    reply.value(g_variant_new("(@ai@ai)", int_array({}), int_array(errors)));
  } else {
    reply.error(G_DBUS_ERROR_UNKNOWN_METHOD, "no method " + core::valid_utf8(method));
  }

  // Clicks go out after the reply, in the order they arrived, several from one EventGroup
  // included.
  if (clicked.empty() || !on_menu_) return;
  // Last thing done: a handler may remove this tray.
  const MenuCallback callback = on_menu_;
  for (auto& item_id : clicked) callback(std::move(item_id));
}

// ---- properties

GVariant* SniTray::item_property(std::string_view name) const {
  // One pixmap entry of width × height ARGB bytes, or an empty list when no icon is set.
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

  // Fixed answers: the item is ApplicationStatus and Active, names no theme icon, and is drawn
  // from IconPixmap alone.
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
    // ToolTip is (icon name, pixmaps, title, text): only the title is filled.
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tip.c_str(), "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  if (name == "XAyatanaLabel" || name == "XAyatanaLabelGuide") return text(title_.value_or(""));
  if (name == "XAyatanaOrderingIndex") return g_variant_new_uint32(0);
  return nullptr;
}

GVariant* SniTray::menu_property(std::string_view name) const {
  // Protocol version 3; the empty IconThemePath list names no extra icon directories.
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

GVariant* SniTray::node_properties(int node, const std::vector<std::string>& names) const {
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE_VARDICT);
  // The root only says its children form a submenu. A node above 0 reads items_[node - 1], so
  // callers pass nodes already checked against the item count.
  if (node == 0) {
    if (wanted(names, "children-display"))
      g_variant_builder_add(&out, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&out);
  }
  const auto& item = items_[node - 1];
  const bool separator = item.kind == shell::MenuItemSpec::Kind::separator;
  // Separators get type "separator" and no label or shortcut; "enabled" and "visible" go on every
  // node but the root.
  if (separator && wanted(names, "type"))
    g_variant_builder_add(&out, "{sv}", "type", g_variant_new_string("separator"));
  if (!separator && wanted(names, "label"))
    g_variant_builder_add(&out, "{sv}", "label", g_variant_new_string(menu_label(item.text).c_str()));
  if (wanted(names, "enabled")) g_variant_builder_add(&out, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
  if (wanted(names, "visible")) g_variant_builder_add(&out, "{sv}", "visible", g_variant_new_boolean(TRUE));
  // shortcut is a list of key combinations, each a list of names: "Ctrl+Shift+S" gives
  // [["Control", "Shift", "s"]]; an accelerator that parses to nothing adds no entry.
  if (!separator && item.accelerator && wanted(names, "shortcut")) {
    const auto keys = shortcut_keys(*item.accelerator);
    if (!keys.empty()) {
      GVariantBuilder combo;
      g_variant_builder_init(&combo, G_VARIANT_TYPE_STRING_ARRAY);
      for (const auto& key : keys) g_variant_builder_add(&combo, "s", key.c_str());
      GVariantBuilder shortcut;
      g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
      g_variant_builder_add(&shortcut, "as", &combo);
      g_variant_builder_add(&out, "{sv}", "shortcut", g_variant_builder_end(&shortcut));
    }
  }
  return g_variant_builder_end(&out);
}

// Returns a floating (id, properties, children) tuple with each child wrapped as a variant: with 2
// items and depth -1 the root holds nodes 1 and 2, each with no children.
GVariant* SniTray::menu_node(int node, int depth, const std::vector<std::string>& names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Only the root has children; depth -1 means all levels, 0 the node alone.
  if (node == 0 && depth != 0)
    for (std::size_t i = 0; i < items_.size(); ++i)
      g_variant_builder_add(&children, "v", menu_node(static_cast<int>(i) + 1, depth - 1, names));
  return g_variant_new("(i@a{sv}av)", node, node_properties(node, names), &children);
}

}  // namespace gtk_services
