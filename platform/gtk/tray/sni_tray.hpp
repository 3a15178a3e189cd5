// A tray icon published on the session bus as a StatusNotifierItem, with its menu beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

#include "core/result.hpp"
#include "gtk/tray/menu_server.hpp"
#include "gtk/tray/method_reply.hpp"
#include "shell/types.hpp"

namespace gtk::tray {

class SniTray {
 public:
  using MenuCallback = MenuServer::Clicked;
  using IconCallback = std::function<void(shell::TrayIconEvent)>;

  // Publishes the item on its own session-bus connection, made without waiting for the bus: the
  // item appears once it is. Fails only when no session bus is named at all; when no tray host is
  // running yet the item registers as soon as one appears. `name`: the app's name, which hosts list
  // the item by. Runs on the main thread, and the callbacks are called there (they may destroy the
  // tray).
  static core::Result<std::unique_ptr<SniTray>> create(const shell::TraySpec& spec, std::string name,
                                                       MenuCallback on_menu, IconCallback on_icon);
  ~SniTray();
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  const std::string& id() const { return id_; }
  // The well-known name the item is published under (or the unique name if that was taken).
  const std::string& bus_name() const { return bus_name_; }
  // True once a tray host accepted the item.
  bool registered() const { return registered_; }
  // The menu's items (menu_server.hpp).
  bool has_item(std::string_view item_id) const { return menu_.has_item(item_id); }
  std::vector<std::pair<std::string, std::vector<std::string>>> shortcuts() const { return menu_.shortcuts(); }
  core::Status set_item_enabled(std::string_view item_id, bool enabled) {
    return menu_.set_item_enabled(item_id, enabled);
  }
  core::Status set_item_text(std::string_view item_id, std::string_view text) {
    return menu_.set_item_text(item_id, text);
  }

  // The text beside the icon (the badge); none removes it. The item's name stays.
  core::Status set_title(std::optional<std::string> title);
  core::Status set_tooltip(std::string tooltip);
  core::Status set_icon(const std::optional<shell::IconImage>& icon);

 private:
  SniTray(const shell::TraySpec& spec, std::string name, MenuCallback on_menu, IconCallback on_icon);
  void publish(GDBusConnection* connection);

  std::string title_property() const;

  static void on_method_call(GDBusConnection*, const char* sender, const char* path, const char* interface,
                             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path, const char* interface,
                                   const char* property, GError** error, gpointer self);
  static void on_connected(GObject* source, GAsyncResult* result, gpointer self);
  static void on_name_acquired(GDBusConnection*, const char* name, gpointer self);
  static void on_name_lost(GDBusConnection*, const char* name, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);

  void item_method(const char* method, GVariant* parameters, MethodReply& reply);
  GVariant* item_property(std::string_view name) const;
  void watch_for_host();
  void emit(const char* signal, GVariant* parameters) const;

  std::string id_;
  std::string name_;
  std::optional<std::string> title_;
  std::string tooltip_;
  std::vector<std::uint8_t> icon_argb_;  // network byte order
  std::int32_t icon_width_ = 0, icon_height_ = 0;
  MenuServer menu_;
  IconCallback on_icon_;

  GDBusConnection* connection_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::string bus_name_;
  guint item_object_ = 0, owner_id_ = 0, watch_id_ = 0;
  bool registered_ = false;
};

}  // namespace gtk::tray
