// The tray menu's dbusmenu server: the layout and item properties hosts read, the clicks they send.
#include "gtk/tray/menu_server.hpp"

#include <algorithm>
#include <utility>

#include "core/boundary.hpp"
#include "core/json_text.hpp"
#include "gtk/tray/shortcut_keys.hpp"

namespace gtk::tray {
namespace {

// These are the members that publish() exports on kPath. on_method_call must answer every method
// listed here, and on_get_property must answer every property.
constexpr const char* kIntrospection = R"xml(
<node>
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

// Parse errors are not collected, so publish() depends on this XML being well formed and holding
// kInterface.
GDBusNodeInfo* introspection() {
  // Parsed once and kept for the life of the process.
  static GDBusNodeInfo* const info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// dbusmenu reads "_" as a mnemonic marker; a literal underscore is written twice.
std::string menu_label(std::string_view text) {
  std::string out;
  // The text is made valid UTF-8 first because the label travels as a D-Bus string. For example,
  // "a_b" becomes "a__b".
  for (char c : core::valid_utf8(text)) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// An empty name list selects every property, because hosts send an empty propertyNames to ask for
// all of them.
bool wanted(const std::vector<std::string>& names, std::string_view name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// "&s" borrows each string from the variant, so the strings are copied here before the caller
// unrefs it.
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

// Returns a floating variant; the "@ai" in the g_variant_new call that receives it takes it over.
GVariant* int_array(const std::vector<std::int32_t>& ints) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ints.data(), ints.size(), sizeof(std::int32_t));
}

}  // namespace

// items_[i] is served as dbusmenu id i + 1, and id 0 is the root that holds all the items, so
// every conversion in this file adds or subtracts one.
MenuServer::MenuServer(std::vector<shell::MenuItemSpec> items, Clicked on_click)
    : items_(std::move(items)), on_click_(std::move(on_click)) {}

MenuServer::~MenuServer() {
  // Unregistering before destruction stops the bus from calling handlers with a pointer to a freed
  // server.
  withdraw();
}

bool MenuServer::publish(GDBusConnection* connection, GError** error) {
  // The server holds its own reference to the connection, which withdraw() drops again. If
  // registration fails, object_ stays 0 and error is filled.
  connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  // Every method call gets its answer, an error when its handler threw; a property that threw is
  // an error to the caller too.
  static const GDBusInterfaceVTable vtable{
      core::c_callback<on_method_call>, core::c_callback<on_get_property, property_failed>, nullptr, {}};
  object_ = g_dbus_connection_register_object(
      connection, kPath, g_dbus_node_info_lookup_interface(introspection(), kInterface), &vtable, this, nullptr, error);
  return object_ != 0;
}

void MenuServer::withdraw() {
  if (connection_ == nullptr) return;
  // std::exchange clears object_ as it unregisters. Together with the cleared connection_, this
  // makes a second withdraw() do nothing.
  if (object_ != 0) g_dbus_connection_unregister_object(connection_, std::exchange(object_, 0));
  g_clear_object(&connection_);
}

int MenuServer::find_item(std::string_view item_id) const {
  // Only Kind::item entries can match, so a separator's id is never found. The result is an index
  // into items_, not a dbusmenu id.
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].kind == shell::MenuItemSpec::Kind::item && items_[i].id == item_id) return static_cast<int>(i);
  return -1;
}

std::vector<std::pair<std::string, std::vector<std::string>>> MenuServer::shortcuts() const {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& item : items_) {
    // Disabled items, separators and items without an accelerator are left out, as are
    // accelerators that shortcut_keys turns into no keys. The output keeps the order of items_.
    if (item.kind != shell::MenuItemSpec::Kind::item || !item.enabled || !item.accelerator) continue;
    if (auto keys = shortcut_keys(*item.accelerator); !keys.empty()) out.emplace_back(item.id, std::move(keys));
  }
  return out;
}

// ---- changes

void MenuServer::emit(const char* signal, GVariant* parameters) const {
  // Before the menu is on the bus hosts read everything afresh once it is.
  if (connection_ == nullptr) {
    // A floating parameters variant must still be consumed, so it is sunk and then released.
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  // parameters is floating and is consumed here. A null destination broadcasts the signal to every
  // listener.
  g_dbus_connection_emit_signal(connection_, nullptr, kPath, kInterface, signal, parameters, nullptr);
}

// index is an items_ index. For example, index 2 is sent as id 3 with only the changed property,
// together with an empty removed-properties list.
void MenuServer::item_changed(int index, const char* property) {
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_add(&updated, "(i@a{sv})", index + 1, node_properties(index + 1, {property}));
  emit("ItemsPropertiesUpdated",
       g_variant_new("(a(ia{sv})@a(ias))", &updated, g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)));
  // Some hosts only re-read the menu on a layout change.
  emit("LayoutUpdated", g_variant_new("(ui)", ++revision_, 0));
}

core::Status MenuServer::set_item_enabled(std::string_view item_id, bool enabled) {
  const int index = find_item(item_id);
  if (index < 0) return core::error("no tray menu item " + std::string(item_id));
  // The change is stored even while the menu is unpublished, and emit() then drops the signals.
  items_[index].enabled = enabled;
  item_changed(index, "enabled");
  return {};
}

core::Status MenuServer::set_item_text(std::string_view item_id, std::string_view text) {
  const int index = find_item(item_id);
  if (index < 0) return core::error("no tray menu item " + std::string(item_id));
  items_[index].text = std::string(text);
  item_changed(index, "label");
  return {};
}

// ---- incoming calls

void MenuServer::on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  // Outlives the handler: should it throw before answering, the caller gets an error at once.
  MethodReply reply(invocation);
  static_cast<MenuServer*>(self)->method(method, parameters, reply);
}

GVariant* MenuServer::on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                      GError** error, gpointer self) {
  // property() returns a new floating value, or null for a name it does not serve; null becomes an
  // UnknownProperty error for the caller.
  GVariant* value = static_cast<MenuServer*>(self)->property(property);
  if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return value;
}

void MenuServer::method(const char* method, GVariant* parameters, MethodReply& reply) {
  const std::string_view name(method);
  // Valid ids run from 0 to items_.size(). With three items, the ids 0, 1, 2 and 3 are known.
  const auto known = [&](gint32 node) { return node >= 0 && node <= static_cast<gint32>(items_.size()); };
  const auto unknown = [&](gint32 node) {
    reply.error(G_DBUS_ERROR_INVALID_ARGS, "no menu item " + std::to_string(node));
  };
  // Item ids to report as clicked, once the reply is sent.
  std::vector<std::string> clicked;
  const auto event = [&](gint32 node, const char* event_id) {
    // Only "clicked" on an enabled item counts. The root, separators, disabled items and other
    // events are ignored, yet the call itself still succeeds.
    if (node < 1 || !known(node) || g_strcmp0(event_id, "clicked") != 0) return;
    const auto& item = items_[node - 1];
    if (item.kind == shell::MenuItemSpec::Kind::item && item.enabled) clicked.push_back(item.id);
  };

  if (name == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* names = nullptr;
    // "@as" hands back a new reference, which is why names is unreffed once it has been copied.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    const auto properties = string_list(names);
    g_variant_unref(names);
    // An unknown parent is answered with InvalidArgs and no layout.
    if (!known(parent)) return unknown(parent);
    reply.value(g_variant_new("(u@(ia{sv}av))", revision_, menu_node(parent, depth, properties)));
  } else if (name == "GetGroupProperties") {
    GVariant *ids = nullptr, *names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    auto nodes = int_list(ids);
    const auto properties = string_list(names);
    g_variant_unref(ids);
    g_variant_unref(names);
    // An empty id list means every node, root included. With three items, that gives 0, 1, 2 and
    // 3.
    if (nodes.empty())
      for (std::size_t i = 0; i <= items_.size(); ++i) nodes.push_back(static_cast<gint32>(i));
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    for (gint32 node : nodes)
      if (known(node)) g_variant_builder_add(&out, "(i@a{sv})", node, node_properties(node, properties));
    reply.value(g_variant_new("(a(ia{sv}))", &out));
  } else if (name == "GetProperty") {
    gint32 node = 0;
    const char* property = nullptr;
    g_variant_get(parameters, "(i&s)", &node, &property);
    if (!known(node)) return unknown(node);
    // node_properties is asked for this one name. The lookup gives null when it does not apply,
    // such as "label" on a separator or "shortcut" without an accelerator.
    GVariant* props = g_variant_ref_sink(node_properties(node, {property}));
    GVariant* value = g_variant_lookup_value(props, property, nullptr);
    g_variant_unref(props);
    if (value == nullptr)
      return reply.error(G_DBUS_ERROR_INVALID_ARGS,
                         "menu item " + std::to_string(node) + " has no " + core::valid_utf8(property));
    // The reply's single out argument has type v, so the value is boxed in a variant. Unreffing
    // afterwards drops the reference that the lookup returned.
    reply.value(g_variant_new("(@v)", g_variant_new_variant(value)));
    g_variant_unref(value);
  } else if (name == "Event") {
    gint32 node = 0;
    const char* event_id = nullptr;
    // The nullptr targets skip the event data and the timestamp, which this server never uses.
    g_variant_get(parameters, "(i&svu)", &node, &event_id, nullptr, nullptr);
    if (!known(node)) return unknown(node);
    event(node, event_id);
    // Event has no out arguments, so an empty reply completes the call.
    reply.value(nullptr);
  } else if (name == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    std::vector<gint32> errors;
    gint32 node = 0;
    const char* event_id = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &node, &event_id, nullptr, nullptr)) {
      // Unknown ids go into idErrors instead of failing the group, and the events with known ids
      // in it are still handled.
      if (known(node))
        event(node, event_id);
      else
        errors.push_back(node);
    }
    g_variant_iter_free(events);
    reply.value(g_variant_new("(@ai)", int_array(errors)));
  } else if (name == "AboutToShow") {
    // The menu never changes on opening, so no host ever needs to refresh it at that point.
    reply.value(g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(parameters, "(@ai)", &ids);
    std::vector<gint32> errors;
    for (gint32 node : int_list(ids))
      if (!known(node)) errors.push_back(node);
    g_variant_unref(ids);
    // No id ever needs an update, while the unknown ids are listed as errors.
    reply.value(g_variant_new("(@ai@ai)", int_array({}), int_array(errors)));
  } else {
    reply.error(G_DBUS_ERROR_UNKNOWN_METHOD, "no method " + core::valid_utf8(method));
  }

  // The reply has already been sent in every branch above, so clicks are delivered only after the
  // host has its answer.
  if (clicked.empty() || !on_click_) return;
  // Last thing done: a handler may remove the tray, and this menu with it.
  const Clicked callback = on_click_;
  for (auto& item_id : clicked) callback(std::move(item_id));
}

// ---- properties

GVariant* MenuServer::property(std::string_view name) const {
  // These are the fixed menu-wide properties. Version 3 is the dbusmenu protocol version this
  // server claims.
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

// node must be a known id. Node 0 is the root, and every other node reads items_[node - 1].
GVariant* MenuServer::node_properties(int node, const std::vector<std::string>& names) const {
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE_VARDICT);
  if (node == 0) {
    if (wanted(names, "children-display"))
      g_variant_builder_add(&out, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&out);
  }
  const auto& item = items_[node - 1];
  const bool separator = item.kind == shell::MenuItemSpec::Kind::separator;
  // Separators get a type but no label or shortcut. Every node, separators included, reports
  // enabled and a visible that is always true.
  if (separator && wanted(names, "type"))
    g_variant_builder_add(&out, "{sv}", "type", g_variant_new_string("separator"));
  if (!separator && wanted(names, "label"))
    g_variant_builder_add(&out, "{sv}", "label", g_variant_new_string(menu_label(item.text).c_str()));
  if (wanted(names, "enabled")) g_variant_builder_add(&out, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
  if (wanted(names, "visible")) g_variant_builder_add(&out, "{sv}", "visible", g_variant_new_boolean(TRUE));
  // The shortcut is sent as a list of key combinations, holding just the one combination. Keys
  // {"Control", "Q"} would be sent as [["Control", "Q"]].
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

// Only the root gets children, one per entry in items_. Depth 1 yields the root and its items
// without grandchildren, and depth -1 yields the same, since items never have children.
GVariant* MenuServer::menu_node(int node, int depth, const std::vector<std::string>& names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Only the root has children; depth -1 means all levels, 0 the node alone.
  if (node == 0 && depth != 0)
    for (std::size_t i = 0; i < items_.size(); ++i)
      g_variant_builder_add(&children, "v", menu_node(static_cast<int>(i) + 1, depth - 1, names));
  return g_variant_new("(i@a{sv}av)", node, node_properties(node, names), &children);
}

}  // namespace gtk::tray
