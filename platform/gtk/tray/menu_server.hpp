// A tray icon's menu, served on the session bus as a com.canonical.dbusmenu object for the tray
// host to read and click.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "core/result.hpp"
#include "gtk/tray/method_reply.hpp"
#include "shell/types.hpp"

namespace gtk::tray {

// Main thread only. The menu is one level of items; its dbusmenu ids are 0 for the root and i + 1
// for the i-th item.
class MenuServer {
 public:
  using Clicked = std::function<void(std::string item_id)>;

  static constexpr const char* kPath = "/MenuBar";
  static constexpr const char* kInterface = "com.canonical.dbusmenu";

  // `on_click` runs for a click on an enabled item, after the host has had its answer (it may
  // destroy the menu).
  MenuServer(std::vector<shell::MenuItemSpec> items, Clicked on_click);
  ~MenuServer();
  MenuServer(const MenuServer&) = delete;
  MenuServer& operator=(const MenuServer&) = delete;

  // Serves the menu at kPath on `connection`. False, with `error` set, when the bus refuses the
  // object.
  bool publish(GDBusConnection* connection, GError** error);
  // Takes the menu off the bus (also done when this object goes).
  void withdraw();

  bool has_item(std::string_view item_id) const { return find_item(item_id) >= 0; }
  // The enabled items that show a key beside them: id and the key's names as the menu shows them
  // ({"Super", "q"}).
  std::vector<std::pair<std::string, std::vector<std::string>>> shortcuts() const;
  core::Status set_item_enabled(std::string_view item_id, bool enabled);
  core::Status set_item_text(std::string_view item_id, std::string_view text);

 private:
  // Index into items_, or -1.
  int find_item(std::string_view item_id) const;

  static void on_method_call(GDBusConnection*, const char* sender, const char* path, const char* interface,
                             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path, const char* interface,
                                   const char* property, GError** error, gpointer self);
  void method(const char* method, GVariant* parameters, MethodReply& reply);
  GVariant* property(std::string_view name) const;
  GVariant* menu_node(int node, int depth, const std::vector<std::string>& names) const;
  GVariant* node_properties(int node, const std::vector<std::string>& names) const;
  void item_changed(int index, const char* property);
  void emit(const char* signal, GVariant* parameters) const;

  std::vector<shell::MenuItemSpec> items_;
  std::uint32_t revision_ = 1;
  Clicked on_click_;
  GDBusConnection* connection_ = nullptr;  // a reference of our own while published
  guint object_ = 0;
};

}  // namespace gtk::tray
