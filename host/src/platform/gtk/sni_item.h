// The menu-bar item as a StatusNotifierItem on the session bus: exported at
// /StatusNotifierItem under a well-known name of its own and registered with
// the StatusNotifierWatcher, again whenever the watcher's name reappears.
// Items the page makes share one connection (SniBus) instead of holding one
// each.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/glib_util.h"
#include "platform/platform.h"

namespace tessary::platform::gtk {

struct SniIdentity {
  std::string app_id;          // Id property
  std::string display_name;    // tooltip title; Title while no timer text is shown
  std::string icon_name;       // symbolic icon in icon_theme_path; empty when not installed
  std::string icon_theme_path;
  // Page-made items: pixels, once set, win over the icon name.
  bool prefer_pixmap = false;
};

class DbusMenu;

class SniItem;

// One private session-bus connection that carries any number of items. Every
// item keeps a well-known name of its own (tray hosts tell items apart, and
// drop a hidden or removed one, by that name), while a single object at
// /StatusNotifierItem answers for all of them by the name a call was
// addressed to. Items on it export no D-Bus menu of their own.
class SniBus {
 public:
  static Result<std::shared_ptr<SniBus>> connect();
  ~SniBus();
  SniBus(const SniBus&) = delete;
  SniBus& operator=(const SniBus&) = delete;

  GDBusConnection* connection() const { return connection_.get(); }
  bool closed() const { return g_dbus_connection_is_closed(connection_.get()); }
  void add(SniItem& item);
  void remove(SniItem& item);

 private:
  explicit SniBus(GObjectPtr<GDBusConnection> connection) : connection_(std::move(connection)) {}
  static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path,
                             const gchar* interface, const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  SniItem* addressee(GDBusMethodInvocation* invocation) const;

  GObjectPtr<GDBusConnection> connection_;
  guint object_id_ = 0;
  std::map<std::string, SniItem*, std::less<>> items_;  // by bus name
};

// Keeps a Wayland activation token for the next focus request.
void use_activation_token(const char* token);
// Pops the item's menu up at the pointer as a native menu; `closed` runs once
// it is gone, chosen from or dismissed.
void popup_item_menu(SniItem& item, std::function<void()> closed = {});

class SniItem final : public PageTrayItem {
 public:
  // `serial` makes the bus name unique within the process (the program's own
  // item is 1).
  SniItem(GDBusConnection* connection, TrayItemOptions options, SniIdentity identity,
          unsigned serial = 1);
  // An item on a connection shared with others.
  SniItem(std::shared_ptr<SniBus> bus, TrayItemOptions options, SniIdentity identity,
          unsigned serial);
  ~SniItem() override;
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  // Exports the object and takes the bus name; registration with the watcher
  // follows asynchronously.
  Status start();

  std::string id() const override { return options_.id; }
  Status set_title(const std::optional<std::string>& title) override;
  void refresh_menu() override;

  // Takes the item off the bus for good; the destructor does the same.
  void stop();

  // Replaces the icon pixels; none shows the identity's icon name.
  void set_icon(std::shared_ptr<const RgbaImage> icon) override;
  void set_tooltip(std::string tooltip) override;
  // Hidden: the bus name is given up, so every tray host drops the item;
  // shown again: the name is taken and the item registers anew.
  void set_visible(bool visible) override;
  bool visible() const { return visible_; }

  const std::string& bus_name() const { return bus_name_; }
  // Current text beside the icon ("" when none).
  const std::string& label() const { return label_; }
  // The tooltip's body: the status text for the title now shown.
  std::string status_text() const;
  // The menu entries now shown (empty when the item has no menu).
  std::vector<TrayMenuEntry> menu_entries() const;
  // Cleared when the item stops: callbacks that outlive it check it.
  std::weak_ptr<bool> alive() const { return alive_; }
  // Hands a menu choice to the item's owner.
  void choose(std::string_view entry_id);
  // Whether a status notifier watcher took the item; none until it answers
  // or vanishes.
  std::optional<bool> registered() const { return registered_; }
  // A watcher is on the bus and the item's registration with it is under way:
  // the item may yet be shown, however long the watcher takes to answer.
  bool watcher_pending() const { return watcher_pending_; }
  // Called when registered(), the status text or the menu may have changed.
  void on_change(std::function<void()> callback) { on_change_ = std::move(callback); }
  // Where a click on the item happened (TrayRect coordinates), for a caller
  // that knows better than the tray host; delivers it as a released click.
  void deliver_click_at(MouseButton button, TrayRect point);

 private:
  friend class SniBus;
  static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path,
                             const gchar* interface, const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                   const gchar* interface, const gchar* property, GError** error,
                                   gpointer self);
  static void on_name_acquired(GDBusConnection*, const gchar* name, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar* name, const gchar* owner,
                                  gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar* name, gpointer self);

  void handle_call(const gchar* sender, const std::string& method, GVariant* parameters,
                   GDBusMethodInvocation* invocation);
  // As answered to `sender` ("" for any reader).
  GVariant* property(const std::string& name, const std::string& sender = {}) const;
  GVariant* all_properties() const;
  GVariant* pixmaps(bool pixels_for_peer = false) const;
  bool sees_pixels_only(const std::string& sender) const;
  // The process name of a bus peer, asked once per peer.
  const std::string& peer_name(const std::string& sender) const;
  GVariant* tooltip() const;
  void deliver_click(MouseButton button, int x, int y, const std::string& sender);
  // Takes a click the host asked for; while one of the same kind is still
  // queued, further ones are answered and dropped, so that a flood of calls
  // costs one show or hide rather than one each.
  void queue_click(const std::string& method, GVariant* parameters, const gchar* sender);
  void deliver_queued_clicks();
  bool sender_is_widget_relative(const std::string& sender);
  void set_registered(std::optional<bool> registered);
  struct RegisterCall;
  static void retry_registration(gpointer data);
  void register_with_watcher(unsigned generation, unsigned attempt);
  void emit(const char* signal, GVariant* parameters);
  void own_name();

  GObjectPtr<GDBusConnection> connection_;
  std::shared_ptr<SniBus> bus_;  // none when the item has the connection to itself
  TrayItemOptions options_;
  SniIdentity identity_;
  std::string bus_name_;
  std::string label_;
  std::string steady_label_;  // label_ with the blink's space shown as the colon
  std::vector<std::uint8_t> argb_;  // IconPixmap bytes, A,R,G,B per pixel
  std::uint32_t icon_width_ = 0;
  std::uint32_t icon_height_ = 0;
  bool visible_ = true;
  bool stopped_ = false;
  guint object_id_ = 0;
  guint name_owner_id_ = 0;
  guint watcher_watch_id_ = 0;
  unsigned watcher_generation_ = 0;  // bumped on each appear/vanish; stale retries stop
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<DbusMenu> menu_;
  std::optional<bool> registered_;
  bool watcher_pending_ = false;
  std::function<void()> on_change_;
  mutable std::map<std::string, std::string, std::less<>> peer_names_;  // by unique bus name
  struct QueuedClick {
    std::string method;
    gint32 x = 0;
    gint32 y = 0;
    std::string sender;
  };
  std::vector<QueuedClick> queued_clicks_;  // in order, one of each kind at most
  bool menu_shown_ = false;                 // our menu, popped up for a ContextMenu call
};

}  // namespace tessary::platform::gtk
