/*
 * Publishes tray items over D-Bus as StatusNotifierItems and turns the tray host's calls into tray
 * events. An SniItem either exports its own object at /StatusNotifierItem on its connection or,
 * given an SniBus, relies on the one object that SniBus exports on a private session connection
 * and routes each call by the bus name it was sent to. After start() the item owns a name made
 * from the process id and a serial; once it is acquired the item watches the StatusNotifierWatcher
 * and registers with it, retrying, while a generation counter makes stale retries drop out.
 * Property values are built on each read from the current label, icon pixels and identity,
 * choosing per host between an icon name and pixels. Clicks are answered at once, queued, and
 * delivered from an idle callback at a point in logical screen coordinates.
 */
#include "platform/gtk/sni_item.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <unistd.h>

#include <fstream>
#include <utility>

#include "platform/gtk/dbus_menu.h"
#include "platform/gtk/gtk_log.h"
#include "platform/gtk/layer_shell.h"
#include "platform/gtk/native_menu.h"
#include "tray/click_point.h"
#include "tray/icon_contrast.h"

namespace tessary::platform::gtk {
namespace {

constexpr const char* kObjectPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// A watcher that has just taken its name may not have exported its object
// yet; registration is retried this often before giving up until it reappears.
constexpr guint kRetryDelayMs = 250;
// With kRetryDelayMs, 40 attempts span at least 39 waits of 250 ms, about ten seconds, plus the
// time of each call.
constexpr unsigned kMaxAttempts = 40;

// Parsed once by interface_info(); its property list also sets which properties GetAll returns and
// in what order.
constexpr const char* kIntrospection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="XAyatanaLabel" type="s" access="read"/>
  <property name="XAyatanaLabelGuide" type="s" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="XAyatanaSecondaryActivate"><arg name="timestamp" type="u" direction="in"/></method>
  <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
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

// Width hint for hosts that reserve room for the label, so it does not jitter.
constexpr const char* kLabelGuide = "00:00";
// The punctuation space (U+2008) the ticker puts in place of the colon.
constexpr std::string_view kBlinkSpace = "\xE2\x80\x88";

// The node is parsed on the first call and kept for the life of the process; if the XML does not
// parse, every call returns null and start() and SniBus::connect() report that as an error.
GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node != nullptr ? g_dbus_node_info_lookup_interface(node, kItemInterface) : nullptr;
}

// A floating empty array, taken over by the g_variant_new or builder that receives it.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// X11 hosts report root-window pixels; GDK places windows in logical pixels,
// which differ by the monitor's scale factor.
TrayRect logical_point(int x, int y) {
  // Monitors of scale 1 are skipped, as their pixels already match. Example: a scale-2 monitor at
  // logical (1920, 0), 1280 by 800, covers pixels 3840 to 6399 across; a click at (4000, 100)
  // becomes (2000, 50). A point on no scaled monitor keeps its values.
  TrayRect rect{static_cast<double>(x), static_cast<double>(y), 0, 0};
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return rect;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    if (scale <= 1) continue;
    const int px = geometry.x * scale;
    const int py = geometry.y * scale;
    if (x >= px && x < px + geometry.width * scale && y >= py && y < py + geometry.height * scale) {
      rect.x = static_cast<double>(x) / scale;
      rect.y = static_cast<double>(y) / scale;
      break;
    }
  }
  return rect;
}

// Each monitor's geometry in GDK's logical pixels; click_point uses them to place a reported point
// on a screen.
std::vector<TrayRect> monitor_areas() {
  std::vector<TrayRect> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return areas;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle geometry;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geometry);
    areas.push_back(TrayRect{double(geometry.x), double(geometry.y), double(geometry.width), double(geometry.height)});
  }
  return areas;
}

// The process name of a bus peer ("" when the bus will not tell).
std::string peer_process_name(GDBusConnection* connection, const gchar* sender) {
  // A sender of null or an unreadable answer gives an empty name, which the host checks treat as
  // an unknown host.
  if (sender == nullptr) return {};
  GError* raw_error = nullptr;
  // A blocking call of up to one second; peer_name caches the answer so each sender is asked only
  // once.
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!reply) return {};
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  // If the process has exited and the comm file cannot be read, getline leaves `name` empty.
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Reorders each RGBA pixel to ARGB: bytes 10, 20, 30, 255 become 255, 10, 20, 30. A zero size or a
// buffer shorter than width × height × 4 bytes gives an empty vector, which the item treats as
// having no icon pixels.
std::vector<std::uint8_t> argb_pixels(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                      std::uint32_t height) {
  const std::size_t pixels = std::size_t{width} * height;
  std::vector<std::uint8_t> argb;
  if (pixels == 0 || rgba.size() < pixels * 4) return argb;
  argb.resize(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    argb[i * 4 + 0] = rgba[i * 4 + 3];
    argb[i * 4 + 1] = rgba[i * 4 + 0];
    argb[i * 4 + 2] = rgba[i * 4 + 1];
    argb[i * 4 + 3] = rgba[i * 4 + 2];
  }
  return argb;
}

}  // namespace



void use_activation_token(const char* token) {
#ifdef GDK_WINDOWING_WAYLAND
  // The next focus request (showing the popover) presents this token to the
  // compositor, which then lets the popover take focus.
  GdkDisplay* display = gdk_display_get_default();
  // Only an actual, non-empty token on a Wayland display is passed on; everywhere else the token
  // is ignored.
  if (token != nullptr && token[0] != '\0' && display != nullptr && GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, token);
  }
#else
  (void)token;
#endif
}

// Shows only the entries marked visible, in their order. The callback holds the item by reference,
// so it first checks the alive flag: a menu that closes after the item was stopped changes
// nothing.
void popup_item_menu(SniItem& item, std::function<void()> closed) {
  std::vector<MenuItem> shown;
  for (auto& entry : item.menu_entries()) {
    if (entry.visible) shown.push_back(std::move(entry.item));
  }
  std::weak_ptr<bool> alive = item.alive();
  popup_native_menu(nullptr, std::move(shown), [&item, alive, closed = std::move(closed)](MenuChoice choice) {
    auto still = alive.lock();
    if (!still || !*still) return;
    // `closed` runs before the choice is acted on, so the item's menu-shown state is cleared even
    // when the menu was dismissed without a choice.
    if (closed) closed();
    if (!choice || !choice.value()) return;
    item.choose(*choice.value());
  });
}

// Connects a private session-bus connection and exports the shared item object there; every
// SniItem built on the returned bus answers through it.
Result<std::shared_ptr<SniBus>> SniBus::connect() {
  // A connection of its own rather than the application's: the program's item
  // already holds /StatusNotifierItem there.
  GError* raw_error = nullptr;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr address_error(raw_error);
  if (!address) return make_error("no session bus for the menu-bar item: " + error_text(address_error.get()));
  raw_error = nullptr;
  GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
      address.get(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error));
  GErrorPtr connect_error(raw_error);
  if (!connection) return make_error("no session bus for the menu-bar item: " + error_text(connect_error.get()));
  // Closing this private connection must never end the program.
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);

  GDBusInterfaceInfo* info = interface_info();
  if (info == nullptr) return make_error("status notifier interface description is invalid");
  // Made before the object is registered because its raw pointer is the registration's user data;
  // it stays valid as long as the shared_ptr lives.
  std::shared_ptr<SniBus> bus(new SniBus(std::move(connection)));
  // Without property callbacks GDBus hands property reads to on_method_call
  // too, whose invocation tells which item's name the host addressed.
  static const GDBusInterfaceVTable vtable = {&SniBus::on_method_call, nullptr, nullptr, {}};
  raw_error = nullptr;
  bus->object_id_ = g_dbus_connection_register_object(bus->connection(), kObjectPath, info, &vtable,
                                                      bus.get(), nullptr, &raw_error);
  GErrorPtr error(raw_error);
  if (bus->object_id_ == 0) {
    return make_error("couldn't export the status notifier item: " + error_text(error.get()));
  }
  return bus;
}

SniBus::~SniBus() {
  // Unregistered before the connection closes, so no call reaches a destroyed bus.
  if (object_id_ != 0) g_dbus_connection_unregister_object(connection_.get(), object_id_);
  g_dbus_connection_close(connection_.get(), nullptr, nullptr, nullptr);
}

// Keyed by the item's bus name; an item added under a name already present replaces the earlier
// one.
void SniBus::add(SniItem& item) { items_[item.bus_name()] = &item; }

void SniBus::remove(SniItem& item) {
  auto found = items_.find(item.bus_name());
  // Erased only while the entry still points at this item, so removing a replaced item leaves its
  // successor in place.
  if (found != items_.end() && found->second == &item) items_.erase(found);
}

// A call sent to a well-known name reaches that item if it is visible. A call sent to the
// connection's unique name, or with no destination, reaches the one visible item; with none or
// with two visible (say two items shown and a call to a unique name) nothing answers.
SniItem* SniBus::addressee(GDBusMethodInvocation* invocation) const {
  const gchar* destination = g_dbus_message_get_destination(g_dbus_method_invocation_get_message(invocation));
  if (destination != nullptr && destination[0] != ':') {
    auto found = items_.find(destination);
    return found != items_.end() && found->second->visible() ? found->second : nullptr;
  }
  // Hosts that resolve the name to its owner (GDBusProxy does) call the
  // connection's unique name: that names an item only while it is the one shown.
  SniItem* only = nullptr;
  for (const auto& [name, item] : items_) {
    if (!item->visible()) continue;
    if (only != nullptr) return nullptr;
    only = item;
  }
  return only;
}

void SniBus::on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface,
                            const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                            gpointer self) {
  SniItem* item = static_cast<SniBus*>(self)->addressee(invocation);
  // Hidden or unknown items answer as if no object were exported here.
  if (item == nullptr) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT,
                                          "no status notifier item answers to this bus name here");
    return;
  }
  if (g_strcmp0(interface, "org.freedesktop.DBus.Properties") != 0) {
    item->handle_call(sender, method, parameters, invocation);
    return;
  }
  if (g_strcmp0(method, "Get") == 0) {
    const gchar* property_name = nullptr;
    // The interface name, the first argument, is skipped by passing null.
    g_variant_get(parameters, "(&s&s)", nullptr, &property_name);
    GVariant* value = item->property(property_name);
    if (value == nullptr) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY,
                                            "no property %s", property_name);
      return;
    }
    // "(v)" takes over the floating value returned by property().
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  } else if (g_strcmp0(method, "GetAll") == 0) {
    // Set and any other Properties method falls to the read-only error below.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a{sv})", item->all_properties()));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY,
                                          "the status notifier item's properties are read-only");
  }
}

SniItem::SniItem(GDBusConnection* connection, TrayItemOptions options, SniIdentity identity,
                 unsigned serial)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
      options_(std::move(options)),
      identity_(std::move(identity)),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(serial)) {
  // A template glyph shown as pixels is never recoloured by the host: give it
  // a tone that reads on light and dark panels alike.
  if (options_.icon_is_template && !identity_.prefer_pixmap) {
    // The conversion runs once here, before the ARGB copy is made from the same pixels.
    options_.icon_rgba = tray::panel_safe_template(options_.icon_rgba, options_.icon_width);
  }
  // Pixels that fail the size check leave argb_ empty, and icon_width_ and icon_height_ keep their
  // initial values.
  argb_ = argb_pixels(options_.icon_rgba, options_.icon_width, options_.icon_height);
  if (options_.menu) {
    // The exported menu reports the user's choice back through choose(), the same path as the
    // native popup menu.
    menu_ = std::make_unique<DbusMenu>([this](std::string_view id) { choose(id); });
  }
  if (!argb_.empty()) {
    icon_width_ = options_.icon_width;
    icon_height_ = options_.icon_height;
  }
}

SniItem::SniItem(std::shared_ptr<SniBus> bus, TrayItemOptions options, SniIdentity identity, unsigned serial)
    : SniItem(bus->connection(), std::move(options), std::move(identity), serial) {
  // Setting bus_ makes start() take the shared-connection path instead of exporting an object of
  // its own.
  bus_ = std::move(bus);
}

SniItem::~SniItem() { stop(); }

// Runs once; later calls, including the destructor's, return at once.
void SniItem::stop() {
  if (stopped_) return;
  stopped_ = true;
  *alive_ = false;
  if (watcher_watch_id_ != 0) g_bus_unwatch_name(watcher_watch_id_);
  if (name_owner_id_ != 0) g_bus_unown_name(name_owner_id_);
  if (object_id_ != 0) g_dbus_connection_unregister_object(connection_.get(), object_id_);
  // Zeroed so nothing below tries to release the same watch, name or object twice.
  watcher_watch_id_ = name_owner_id_ = object_id_ = 0;
  // Drops the routing entry so the shared bus no longer hands calls to this item.
  if (bus_) bus_->remove(*this);
}

void SniItem::own_name() {
  // DO_NOT_QUEUE: if the name is taken, the item does not wait for it; on_name_acquired runs only
  // when the name is obtained.
  name_owner_id_ = g_bus_own_name_on_connection(connection_.get(), bus_name_.c_str(),
                                                G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                &SniItem::on_name_acquired, nullptr, this, nullptr);
}

// A null icon clears the pixels; the host then reads an empty IconPixmap after NewIcon.
void SniItem::set_icon(std::shared_ptr<const RgbaImage> icon) {
  if (icon) {
    argb_ = argb_pixels(icon->rgba, icon->width, icon->height);
    icon_width_ = icon->width;
    icon_height_ = icon->height;
  } else {
    argb_.clear();
    icon_width_ = icon_height_ = 0;
  }
  // Hosts reread the icon properties on NewIcon, so pixels and size are updated before it is sent.
  emit("NewIcon", nullptr);
}

void SniItem::set_tooltip(std::string tooltip) {
  options_.tooltip = std::move(tooltip);
  emit("NewToolTip", nullptr);
}

// Hiding releases the name and bumps the generation so registration retries in flight stop; the
// watcher watch stays, which lets on_name_acquired register straight away when the item is shown
// again.
void SniItem::set_visible(bool visible) {
  if (visible == visible_ || stopped_) return;
  visible_ = visible;
  if (!visible) {
    ++watcher_generation_;  // pending registration retries stop
    if (name_owner_id_ != 0) g_bus_unown_name(name_owner_id_);
    name_owner_id_ = 0;
  } else {
    own_name();
  }
}

// An item on a shared bus has no object of its own, so it cannot export a menu. Otherwise the
// object and menu are exported before the name is owned, so a host reacting to the name finds them
// ready.
Status SniItem::start() {
  if (bus_) {
    if (menu_) return make_error("an item on a shared connection cannot export a menu");
    bus_->add(*this);
    own_name();
    return {};
  }
  GDBusInterfaceInfo* info = interface_info();
  if (info == nullptr) return make_error("status notifier interface description is invalid");
  static const GDBusInterfaceVTable vtable = {&SniItem::on_method_call, &SniItem::on_get_property,
                                              nullptr, {}};
  GError* raw_error = nullptr;
  object_id_ = g_dbus_connection_register_object(connection_.get(), kObjectPath, info, &vtable,
                                                 this, nullptr, &raw_error);
  GErrorPtr error(raw_error);
  if (object_id_ == 0) {
    return make_error("couldn't export the status notifier item: " + error_text(error.get()));
  }
  if (menu_) menu_->update(menu_entries());
  own_name();
  return {};
}

// Both this and menu_entries() are given the steady label, so they change at most once per
// steady-label change.
std::string SniItem::status_text() const {
  return options_.status_text ? options_.status_text(steady_label_) : steady_label_;
}

std::vector<TrayMenuEntry> SniItem::menu_entries() const {
  return options_.menu ? options_.menu(steady_label_) : std::vector<TrayMenuEntry>{};
}

void SniItem::choose(std::string_view entry_id) {
  if (options_.on_menu_choice) options_.on_menu_choice(entry_id);
}

// Does nothing after stop(); the menu and tooltip are rebuilt from the current label.
void SniItem::refresh_menu() {
  if (stopped_) return;
  if (menu_) menu_->update(menu_entries());
  emit("NewToolTip", nullptr);
  if (on_change_) on_change_();
}

// Listeners hear of any change in registration, and also of the end of an attempt started by the
// watcher appearing even if the value stayed: registered, watcher restarts, registration succeeds
// again, and on_change_ still runs once.
void SniItem::set_registered(std::optional<bool> registered) {
  const bool was_pending = watcher_pending_;
  watcher_pending_ = false;
  if (registered == registered_ && !was_pending) return;
  registered_ = registered;
  if (on_change_) on_change_();
}

// On the first acquisition the watcher watch starts, and GDBus then reports the watcher's presence
// through on_watcher_appeared. When the name comes back after hiding, the watch is already running
// and reports nothing new, so registration starts here.
void SniItem::on_name_acquired(GDBusConnection* connection, const gchar*, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  if (item->watcher_watch_id_ != 0) {
    // The name came back after the item was hidden: register again.
    item->register_with_watcher(++item->watcher_generation_, 1);
    return;
  }
  item->watcher_watch_id_ = g_bus_watch_name_on_connection(
      connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &SniItem::on_watcher_appeared,
      &SniItem::on_watcher_vanished, item, nullptr);
}

void SniItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  // A hidden item holds no name to register; showing it again registers through on_name_acquired.
  if (!item->visible_) return;
  item->watcher_pending_ = true;
  item->register_with_watcher(++item->watcher_generation_, 1);
}

// The bump makes any retry or failed reply in flight stale, so nothing re-registers with a watcher
// that is gone.
void SniItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  ++item->watcher_generation_;
  item->set_registered(false);
}

// Carries an attempt across asynchronous calls and timeouts; `item` is used only after `alive`
// shows the item still running, and `generation` tells whether the attempt is still current.
struct SniItem::RegisterCall {
  SniItem* item;
  std::weak_ptr<bool> alive;
  unsigned generation;
  unsigned attempt;
};

// Takes ownership of the RegisterCall made for the timeout; it is dropped when the item was
// stopped or the generation moved on.
void SniItem::retry_registration(gpointer data) {
  std::unique_ptr<RegisterCall> retry(static_cast<RegisterCall*>(data));
  auto alive = retry->alive.lock();
  if (!alive || !*alive) return;
  if (retry->generation != retry->item->watcher_generation_) return;
  retry->item->register_with_watcher(retry->generation, retry->attempt);
}

void SniItem::register_with_watcher(unsigned generation, unsigned attempt) {
  auto* call = new RegisterCall{this, alive_, generation, attempt};
  // Registered by object path: the watcher takes our unique name from the
  // call. Given the well-known name instead, GNOME's AppIndicator extension
  // also watches that name, and when the watch reports after the extension has
  // read our properties it clears them and discards the item. Items sharing a
  // connection have only their names to tell them apart (watchers keep one
  // item per unique name), so they register by name.
  g_dbus_connection_call(
      connection_.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_ ? bus_name_.c_str() : kObjectPath), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<RegisterCall> done(static_cast<RegisterCall*>(data));
        GError* raw_error = nullptr;
        GVariantPtr reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
        GErrorPtr error(raw_error);
        auto alive = done->alive.lock();
        if (!alive || !*alive) return;
        SniItem* item = done->item;
        // A reply counts whatever the generation, since the watcher did accept the item.
        if (reply) {
          log(LogLevel::Info, "tray", "registered with the status notifier watcher");
          item->set_registered(true);
          return;
        }
        // A failure from a superseded attempt is ignored; the newer attempt reports its own
        // outcome.
        if (done->generation != item->watcher_generation_) return;
        // Attempts count from 1, so at most kMaxAttempts calls are made before the item is marked
        // unregistered.
        if (done->attempt >= kMaxAttempts) {
          log(LogLevel::Error, "tray",
              "couldn't register with the status notifier watcher: " + error_text(error.get()));
          item->set_registered(false);
          return;
        }
        auto* retry = new RegisterCall{item, item->alive_, done->generation, done->attempt + 1};
        // The new RegisterCall is freed by retry_registration when the timeout fires.
        g_timeout_add_once(kRetryDelayMs, &SniItem::retry_registration, retry);
      },
      call);
}

// Fails only when the connection is closed. The label is sent as is, blink included; the steady
// form, with each punctuation space turned back into a colon, is the same for both blink frames,
// so Title, tooltip and menu update only when the time itself changes.
Status SniItem::set_title(const std::optional<std::string>& title) {
  if (g_dbus_connection_is_closed(connection_.get())) {
    return make_error("the session bus connection is closed");
  }
  label_ = title.value_or("");
  emit("XAyatanaNewLabel", g_variant_new("(ss)", label_.c_str(), kLabelGuide));
  // Title and tooltip show the text without the blink, so they change once a
  // minute rather than twice a second: every change signal makes the tray
  // host read the item's properties again.
  std::string steady = label_;
  for (std::size_t at = steady.find(kBlinkSpace); at != std::string::npos;
       at = steady.find(kBlinkSpace, at + 1)) {
    // The colon is one byte long, so the next search from at + 1 starts just past it.
    steady.replace(at, kBlinkSpace.size(), ":");
  }
  if (steady != steady_label_) {
    steady_label_ = std::move(steady);
    emit("NewTitle", nullptr);
    refresh_menu();  // the menu's first line and the tooltip carry the time
  }
  return {};
}

// Sent with no destination, to every listener, on the item's fixed object path; a failure is only
// logged, as the next change sends a new signal.
void SniItem::emit(const char* signal, GVariant* parameters) {
  GError* raw_error = nullptr;
  if (!g_dbus_connection_emit_signal(connection_.get(), nullptr, kObjectPath, kItemInterface,
                                     signal, parameters, &raw_error)) {
    GErrorPtr error(raw_error);
    log(LogLevel::Warn, "tray",
        std::string("couldn't emit ") + signal + ": " + error_text(error.get()));
  }
}

// One pixmap of width, height and the ARGB bytes, or an empty array when there are no pixels or
// when the named icon is to be shown instead for this host.
GVariant* SniItem::pixmaps(bool pixels_for_peer) const {
  // Beside a symbolic icon name, pixels would make some hosts (Plasma) skip
  // recolouring the name: the program's own item sends none then, except to
  // a host that draws names as they are.
  const bool named = !identity_.prefer_pixmap && !identity_.icon_name.empty() && !pixels_for_peer;
  if (argb_.empty() || named) return empty_pixmaps();
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb_.data(), argb_.size(), 1);
  g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(icon_width_),
                        static_cast<gint32>(icon_height_), bytes);
  return g_variant_builder_end(&builder);
}

// Icon name, no pixmaps, the options' tooltip as title and the status text as description.
GVariant* SniItem::tooltip() const {
  return g_variant_new("(s@a(iiay)ss)", identity_.icon_name.c_str(), empty_pixmaps(),
                       options_.tooltip.c_str(), status_text().c_str());
}

// False whenever the item prefers pixels anyway, has no icon name or no pixels, or the sender is
// unknown; otherwise decided by the host's process name.
bool SniItem::sees_pixels_only(const std::string& sender) const {
  // The symbolic glyph is dark: a host that paints it unrecoloured (waybar)
  // would show it dark on a dark bar, so it gets the outlined pixels.
  if (identity_.prefer_pixmap || identity_.icon_name.empty() || argb_.empty() || sender.empty()) return false;
  return tray::paints_icon_names_as_drawn(peer_name(sender));
}

// Built afresh on each read from the current state; an unknown name, or Menu on an item without a
// menu, gives null, which callers turn into an unknown-property error or leave out of GetAll.
GVariant* SniItem::property(const std::string& name, const std::string& sender) const {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(identity_.app_id.c_str());
  if (name == "Title") {
    return g_variant_new_string(steady_label_.empty() ? identity_.display_name.c_str()
                                                      : steady_label_.c_str());
  }
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") {
    // Left empty so the host uses IconPixmap: when the item prefers pixels and has some, or for a
    // host that would paint the dark glyph as drawn.
    const bool pixels_only = (identity_.prefer_pixmap && !argb_.empty()) || sees_pixels_only(sender);
    return g_variant_new_string(pixels_only ? "" : identity_.icon_name.c_str());
  }
  if (name == "IconThemePath") return g_variant_new_string(identity_.icon_theme_path.c_str());
  if (name == "IconPixmap") return pixmaps(sees_pixels_only(sender));
  if (name == "OverlayIconName" || name == "AttentionIconName") return g_variant_new_string("");
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
  if (name == "ToolTip") return tooltip();
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "XAyatanaLabel") return g_variant_new_string(label_.c_str());
  if (name == "XAyatanaLabelGuide") return g_variant_new_string(kLabelGuide);
  if (name == "Menu" && menu_) return g_variant_new_object_path(DbusMenu::kObjectPath);
  return nullptr;
}

// Walks the introspected properties in their order and skips any that property() gives no value
// for.
GVariant* SniItem::all_properties() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  GDBusInterfaceInfo* info = interface_info();
  for (GDBusPropertyInfo** each = info != nullptr ? info->properties : nullptr; each != nullptr && *each != nullptr;
       ++each) {
    if (GVariant* value = property((*each)->name)) g_variant_builder_add(&builder, "{sv}", (*each)->name, value);
  }
  return g_variant_builder_end(&builder);
}

GVariant* SniItem::on_get_property(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                   const gchar* property_name, GError** error, gpointer self) {
  // A missing sender becomes "", for which sees_pixels_only is false, so the default choice of
  // icon name or pixels applies.
  GVariant* value = static_cast<SniItem*>(self)->property(property_name, sender != nullptr ? sender : "");
  if (value == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s",
                property_name);
  }
  return value;
}

// The cache is keyed by sender and entries are never removed, so each peer costs one blocking
// lookup for the life of the item.
const std::string& SniItem::peer_name(const std::string& sender) const {
  auto found = peer_names_.find(sender);
  if (found == peer_names_.end()) {
    found = peer_names_.emplace(sender, peer_process_name(connection_.get(), sender.c_str())).first;
  }
  return found->second;
}

bool SniItem::sender_is_widget_relative(const std::string& sender) {
  return !sender.empty() && tray::sends_widget_relative_points(peer_name(sender));
}

void SniItem::deliver_click(MouseButton button, int x, int y, const std::string& sender) {
  // Some hosts already send logical points and are taken as they are; the rest are converted from
  // root-window pixels.
  const bool logical = !sender.empty() && tray::sends_logical_points(peer_name(sender));
  const TrayRect reported = logical ? TrayRect{static_cast<double>(x), static_cast<double>(y), 0, 0} : logical_point(x, y);
  const bool widget_relative = sender_is_widget_relative(sender);
  // Under XWayland the X pointer only moves over X windows.
  const auto pointer = pointer_is_stale() ? std::nullopt : pointer_position();
  // Uses the pointer when it can be trusted and the reported point otherwise; when neither places
  // the click, the pointer is probed asynchronously below.
  if (auto point = tray::click_point(reported, monitor_areas(), widget_relative, pointer)) {
    deliver_click_at(button, *point);
    return;
  }
  // On Wayland only a surface of our own learns where the pointer is.
  std::weak_ptr<bool> alive = alive_;
  probe_pointer([this, alive, button, reported, widget_relative](std::optional<TrayRect> probed) {
    auto still = alive.lock();
    if (!still || !*still) return;
    // With nothing usable even after probing, the click lands at the panel end of the work areas.
    deliver_click_at(button, tray::click_point(reported, monitor_areas(), widget_relative, probed)
                                 .value_or(tray::panel_end(monitor_work_areas())));
  });
}

void SniItem::deliver_click_at(MouseButton button, TrayRect point) {
  if (!options_.on_event) return;
  TrayEvent event;
  event.kind = TrayEvent::Kind::Click;
  event.button = button;
  event.state = ButtonState::Released;
  event.rect = point;
  options_.on_event(event);
}

void SniItem::on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<SniItem*>(self)->handle_call(sender, method, parameters, invocation);
}

// Every method gets an empty reply before anything else runs; unknown methods are answered and
// ignored the same way.
void SniItem::handle_call(const gchar* sender, const std::string& name, GVariant* parameters,
                          GDBusMethodInvocation* invocation) {
  // Answer first: the host must not wait on whatever the click sets off.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "ProvideXdgActivationToken") {
    const gchar* token = nullptr;
    g_variant_get(parameters, "(&s)", &token);
    use_activation_token(token);
    return;
  }
  if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu" ||
      name == "XAyatanaSecondaryActivate") {
    queue_click(name, parameters, sender);
  }
}

// A method already waiting is not queued again, so repeated clicks before delivery collapse to one
// per method.
void SniItem::queue_click(const std::string& method, GVariant* parameters, const gchar* sender) {
  for (const auto& queued : queued_clicks_) {
    if (queued.method == method) return;
  }
  // Our menu is open: it holds the pointer, so no click of the user's reaches
  // the item until it closes.
  if (method == "ContextMenu" && menu_ && menu_shown_) return;
  QueuedClick click{method, 0, 0, sender != nullptr ? sender : ""};
  // XAyatanaSecondaryActivate carries no position: the pointer is where the
  // click happened.
  if (method != "XAyatanaSecondaryActivate") g_variant_get(parameters, "(ii)", &click.x, &click.y);
  queued_clicks_.push_back(std::move(click));
  // Only the first click of a batch schedules the idle callback; later ones ride on it.
  if (queued_clicks_.size() > 1) return;
  // After the calls already waiting on the loop, which are answered (and
  // dropped) first.
  struct Queued {
    SniItem* item;
    std::weak_ptr<bool> alive;
  };
  // The callback checks the alive flag, since the item may be stopped before the idle source runs;
  // the Queued box is freed by the destroy notify.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* queued = static_cast<Queued*>(data);
        auto still = queued->alive.lock();
        if (still && *still) queued->item->deliver_queued_clicks();
        return G_SOURCE_REMOVE;
      },
      new Queued{this, alive_}, [](gpointer data) { delete static_cast<Queued*>(data); });
}

void SniItem::deliver_queued_clicks() {
  // Moved out first, so a click queued during delivery starts a new batch with its own idle
  // callback.
  const std::vector<QueuedClick> clicks = std::move(queued_clicks_);
  queued_clicks_.clear();
  for (const auto& click : clicks) {
    // A click that stops the item ends delivery of the rest.
    if (stopped_) return;
    if (click.method == "ContextMenu" && menu_) {
      // A host that asks us to show the menu ourselves gets the same one.
      menu_shown_ = true;
      popup_item_menu(*this, [this] { menu_shown_ = false; });
      continue;
    }
    // With no menu of our own, ContextMenu becomes a right click; SecondaryActivate and
    // XAyatanaSecondaryActivate both become a middle click.
    const MouseButton button = click.method == "Activate"     ? MouseButton::Left
                               : click.method == "ContextMenu" ? MouseButton::Right
                                                               : MouseButton::Middle;
    deliver_click(button, click.x, click.y, click.sender);
  }
}

}  // namespace tessary::platform::gtk
